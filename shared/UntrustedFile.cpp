/*
 * Reads files the application wrote itself with the same checks as saved states, and renames any
 * that fail. readText checks the size, then reads the bytes and checks the UTF-8; readXml adds
 * StateDocument's strict form and builds a JUCE tree. Failures that show the content is bad go
 * through refuse, which calls setAside and records whether the rename worked. A file that cannot
 * be opened or read whole is refused and left in place.
 */
#include "shared/UntrustedFile.h"

#include "shared/StateDocument.h"
#include "shared/Utf8Text.h"

namespace kelvora::UntrustedFile
{
namespace
{
Reading refuse (const juce::File& file, const juce::String& reason)
{
    Reading reading;
    reading.reason = reason;
    reading.setAsideAs = setAside (file);
    // A default File from setAside means the rename failed, so the outcome is refused rather than
    // setAside.
    reading.outcome = reading.setAsideAs == juce::File() ? Reading::Outcome::refused : Reading::Outcome::setAside;
    return reading;
}
} // namespace

Reading readText (const juce::File& file, std::size_t maxBytes)
{
    // A default Reading has outcome missing.
    if (! file.existsAsFile())
        return {};

    // The size is checked before anything is read, so a huge file costs nothing.
    const auto size = file.getSize();

    if (size < 0 || (juce::uint64) size > (juce::uint64) maxBytes)
        return refuse (file, "it is larger than " + juce::String ((juce::int64) maxBytes) + " bytes");

    juce::FileInputStream in (file);

    if (! in.openedOk())
    {
        // A file that cannot be opened is not known to be corrupt: leave it.
        Reading reading;
        reading.outcome = Reading::Outcome::refused;
        reading.reason = "it cannot be opened (" + in.getStatus().getErrorMessage() + ")";
        return reading;
    }

    std::string text ((std::size_t) size, '\0');

    // A short read refuses without renaming, like a file that cannot be opened.
    if (size > 0 && in.read (text.data(), (int) size) != (int) size)
    {
        Reading reading;
        reading.outcome = Reading::Outcome::refused;
        reading.reason = "it could not be read whole";
        return reading;
    }

    // An empty file passes here and is accepted as empty text; readXml then refuses it and sets it
    // aside, since StateDocument::read takes no zero-length text.
    if (! Utf8Text::isWellFormed (text.data(), text.size()))
        return refuse (file, "it is not well-formed UTF-8 text");

    Reading reading;
    reading.outcome = Reading::Outcome::accepted;
    reading.text = std::move (text);
    return reading;
}

Reading readXml (const juce::File& file, std::size_t maxBytes)
{
    auto reading = readText (file, maxBytes);

    if (reading.outcome != Reading::Outcome::accepted)
        return reading;

    auto document = StateDocument::read (reading.text.data(), reading.text.size(), maxBytes);
    auto xml = document ? document->toXml() : nullptr;

    if (xml == nullptr)
        return refuse (file, "it is not XML in the form this application writes");

    reading.xml = std::move (xml);
    // On success only the tree is kept.
    reading.text.clear();
    return reading;
}

juce::File setAside (const juce::File& file)
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    const auto base = file.getFileName() + ".corrupt-" + stamp;
    auto target = file.getSiblingFile (base);

    // Tries suffixes -2 to -999; when every one is taken, target still exists and no rename is
    // tried.
    for (int n = 2; target.exists() && n < 1000; ++n)
        target = file.getSiblingFile (base + "-" + juce::String (n));

    if (target.exists() || ! file.moveFileTo (target))
        return {};

    return target;
}

juce::String describe (const Reading& reading, const juce::String& what)
{
    switch (reading.outcome)
    {
        case Reading::Outcome::setAside:
            return what + " was unreadable (" + reading.reason + "); it was moved to "
                 + reading.setAsideAs.getFileName() + " and defaults are used.";
        case Reading::Outcome::refused:
            return what + " was unreadable (" + reading.reason + ") and could not be moved aside; defaults are used.";
        case Reading::Outcome::missing:
        case Reading::Outcome::accepted:
            break;
    }

    // Missing and accepted readings have nothing to report, so the text is empty.
    return {};
}
} // namespace kelvora::UntrustedFile
