#include "shared/SettingsFile.h"

#include "shared/SafeFile.h"
#include "shared/StateDocument.h"
#include "shared/Utf8Text.h"

namespace kelvora
{
namespace
{
// The names JUCE's PropertiesFile writes, kept so old and new files read alike.
constexpr const char* rootTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";

// The key JUCE's standalone window keeps the processor's state under.
constexpr const char* stateKey = "filterState";

/** The value as strictly read XML, or nothing when it is not XML in the
    form the strict reader takes. */
std::unique_ptr<juce::XmlElement> strictXml (const juce::String& value)
{
    const auto* utf8 = value.toRawUTF8();
    const auto numBytes = value.getNumBytesAsUTF8();

    if (numBytes == 0 || ! Utf8Text::isWellFormed (utf8, numBytes))
        return nullptr;

    const auto document = StateDocument::read (utf8, numBytes, SettingsFile::maxFileBytes);
    return document ? document->toXml() : nullptr;
}

/** The processor's state, in the form MemoryBlock::toBase64Encoding writes:
    the byte count in decimal, a dot, then one character of JUCE's 64 for
    every 6 bits. JUCE's decoder allocates whatever count it is given (a
    negative one ends the process at start), so the form is checked first.
    An empty value is what the window leaves after "Reset to default state". */
bool isStoredState (const juce::String& value)
{
    if (value.isEmpty())
        return true;

    const auto dot = value.indexOfChar ('.');

    if (dot < 1 || dot > 7 || ! value.substring (0, dot).containsOnly ("0123456789"))
        return false;

    const auto numBytes = (std::size_t) value.substring (0, dot).getLargeIntValue();
    const auto digits = value.substring (dot + 1);

    return numBytes <= SettingsFile::maxFileBytes
        && (std::size_t) digits.length() == ((numBytes << 3) + 5) / 6
        && digits.containsOnly (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+");
}

/** JUCE parses a value as XML (the audio setup through getXmlValue) when it
    starts with '<' after white space; anything else it gives up on at once. */
bool juceWouldParse (const juce::String& value)
{
    return value.trimStart().startsWithChar ('<');
}
} // namespace

SettingsFile::SettingsFile (const juce::File& fileToUse, int saveDelay)
    : PropertySet (false), file (fileToUse), saveDelayMs (saveDelay)
{
    load();
}

SettingsFile::~SettingsFile()
{
    stopTimer();
    saveIfNeeded();
}

juce::File SettingsFile::defaultFileFor (const juce::String& applicationName)
{
    // The same options JUCE's standalone application gives its PropertiesFile.
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.folderName = "~/.config";
    return options.getDefaultFile();
}

void SettingsFile::load()
{
    // A link is read through, and what is set aside is the file it names, in
    // that file's folder: the link itself stays for the next save.
    const auto resolved = SafeFile::resolveLinks (file);
    readFrom = resolved.file;

    if (resolved.problem.isNotEmpty())
    {
        opening.outcome = UntrustedFile::Reading::Outcome::refused;
        opening.reason = resolved.problem;
        return;
    }

    opening = UntrustedFile::readXml (readFrom, maxFileBytes);

    if (opening.outcome != UntrustedFile::Reading::Outcome::accepted)
        return;

    auto refuse = [this] (const juce::String& reason)
    {
        getAllProperties().clear();
        opening.xml.reset();
        opening.reason = reason;
        opening.setAsideAs = UntrustedFile::setAside (readFrom);
        opening.outcome = opening.setAsideAs == juce::File() ? UntrustedFile::Reading::Outcome::refused
                                                             : UntrustedFile::Reading::Outcome::setAside;
    };

    const auto& root = *opening.xml;

    if (! root.getTagName().equalsIgnoreCase (rootTag))
    {
        refuse ("it is not a settings file");
        return;
    }

    for (auto* element : root.getChildIterator())
    {
        // JUCE matches the tag without regard to case, and so does this.
        if (! element->getTagName().equalsIgnoreCase (valueTag))
            continue;

        const auto name = element->getStringAttribute (nameAttribute);

        if (name.isEmpty())
            continue;

        const auto value = element->getFirstChildElement() != nullptr
                               ? element->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                               : element->getStringAttribute (valueAttribute);

        if (juceWouldParse (value) && strictXml (value) == nullptr)
        {
            refuse ("its value \"" + name + "\" is not XML in the form this application writes");
            return;
        }

        if (name == stateKey && ! isStoredState (value))
        {
            refuse ("the state it holds is not in the form this application writes");
            return;
        }

        getAllProperties().set (name, value);
    }

    opening.xml.reset();
}

juce::String SettingsFile::notice (const juce::String& applicationName) const
{
    if (! wasRefused())
        return {};

    if (leavesFileAlone())
        return applicationName + "'s settings file could not be read (" + opening.reason + "). It is left as it is and "
             + "defaults are used; settings changed now will not be saved.\n(Folder: "
             + file.getParentDirectory().getFullPathName() + ")";

    // A file behind a link is set aside in its own folder, not the link's.
    const auto folder = opening.setAsideAs != juce::File() ? opening.setAsideAs.getParentDirectory() : file.getParentDirectory();
    return UntrustedFile::describe (opening, applicationName + "'s settings file") + "\n(Folder: "
         + folder.getFullPathName() + ")";
}

std::unique_ptr<juce::XmlElement> SettingsFile::toXml()
{
    const juce::ScopedLock sl (getLock());

    auto doc = std::make_unique<juce::XmlElement> (rootTag);
    const auto& props = getAllProperties();

    for (int i = 0; i < props.size(); ++i)
    {
        auto* e = doc->createNewChildElement (valueTag);
        e->setAttribute (nameAttribute, props.getAllKeys()[i]);

        // A value that is XML is stored as a child element, as JUCE does; it
        // is recognised by the strict reader, so no value of any origin ever
        // reaches JUCE's own parser.
        if (auto child = strictXml (props.getAllValues()[i]))
            e->addChildElement (child.release());
        else
            e->setAttribute (valueAttribute, props.getAllValues()[i]);
    }

    return doc;
}

bool SettingsFile::write (juce::String& error)
{
    const auto doc = toXml();
    const auto result = SafeFile::replace (file, [&doc] (juce::OutputStream& out) { doc->writeTo (out, {}); });

    if (result.failed())
        error = result.getErrorMessage();

    return result.wasOk();
}

bool SettingsFile::save()
{
    const juce::ScopedLock sl (getLock());
    stopTimer();

    // The file is there and unread, or the link leads nowhere: writing would
    // destroy what could not be looked at.
    if (leavesFileAlone())
    {
        saveError = "it could not be read at start (" + opening.reason + ") and is left as it was";
        return false;
    }

    juce::String error;

    if (! write (error))
    {
        saveError = error.isEmpty() ? juce::String ("the file could not be written") : error;
        return false;
    }

    saveError.clear();
    needsWriting = false;
    return true;
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock sl (getLock());
    return ! needsWriting || save();
}

bool SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock sl (getLock());
    return needsWriting;
}

juce::String SettingsFile::lastSaveError() const
{
    const juce::ScopedLock sl (getLock());
    return saveError;
}

void SettingsFile::propertyChanged()
{
    {
        const juce::ScopedLock sl (getLock());
        needsWriting = true;
    }

    // Nothing will be written; the start-up notice said so, once.
    if (leavesFileAlone())
        return;

    if (saveDelayMs > 0)
        startTimer (saveDelayMs);
    else if (saveDelayMs == 0)
        saveIfNeeded();
}

void SettingsFile::timerCallback()
{
    stopTimer();

    if (! saveIfNeeded() && onSaveFailed)
        onSaveFailed (lastSaveError());
}
} // namespace kelvora
