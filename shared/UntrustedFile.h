#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

/** Files an application reads at start or on its own (its settings, a
    plug-in cache, a scanner's bookkeeping) that it wrote itself once, but
    that a crash, a full disk or another program may have cut short or
    replaced: outside input like any saved state.

    They get the same discipline as saved states: a size cap, well-formed
    UTF-8, and for XML the strict non-recursive StateDocument reader instead
    of JUCE's parser. A file that fails is renamed aside, never deleted, so
    the application starts with defaults and the file is still there to
    look at. */
namespace kelvora::UntrustedFile
{
/** What reading a file came to. */
struct Reading
{
    enum class Outcome
    {
        missing,   ///< no file there: nothing to read, nothing set aside
        accepted,  ///< the file passed every check
        setAside,  ///< refused and renamed to setAsideAs
        refused    ///< refused, and it could not be renamed aside
    };

    Outcome outcome = Outcome::missing;
    std::unique_ptr<juce::XmlElement> xml;  ///< the document, when accepted (readXml)
    std::string text;                       ///< the text, when accepted (readText)
    juce::File setAsideAs;                  ///< where a refused file now lies
    juce::String reason;                    ///< why it was refused, for the status text

    bool wasRefused() const noexcept { return outcome == Outcome::setAside || outcome == Outcome::refused; }
};

/** Reads a text file: at most @p maxBytes bytes, well-formed UTF-8 without
    0 bytes. A file that fails is set aside. */
Reading readText (const juce::File& file, std::size_t maxBytes);

/** Reads an XML file through StateDocument (size cap @p maxBytes, UTF-8,
    the strict form, its element and depth limits). A file that fails is set
    aside. */
Reading readXml (const juce::File& file, std::size_t maxBytes);

/** Renames @p file to "<name>.corrupt-<yyyyMMdd-HHmmss>" beside it (with a
    counter when that name is taken). @returns the new file, or a default
    File when the rename failed. */
juce::File setAside (const juce::File& file);

/** One line for the performer: which file was refused, why, and where it
    now lies (or that it could not be moved). */
juce::String describe (const Reading& reading, const juce::String& what);
} // namespace kelvora::UntrustedFile
