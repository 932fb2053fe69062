// Reads what a standalone application leaves behind, for the start-up and
// quit scripts: a parameter of the state kept in its settings file, the
// consistency of a recorded WAV file, the completeness of a JSON document.
//
//   kelvora_standalone_probe param <settings file> <parameter id>
//       prints the parameter's value from the state under "filterState"
//   kelvora_standalone_probe wav <file>
//       checks that the RIFF header and the chunk sizes match the file's
//       bytes; prints "<frames> frames, <channels> channels"
//   kelvora_standalone_probe json <file>
//       checks that the file is one whole JSON document
//
// Exit status 0 when the answer is there, 1 otherwise (with a reason).

#include "shared/SettingsFile.h"
#include "shared/StateDocument.h"
#include "shared/Utf8Text.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <iostream>

namespace
{
int fail (const juce::String& reason)
{
    std::cerr << reason << std::endl;
    return 1;
}

std::uint32_t readLE32 (const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*> (p);
    return (std::uint32_t) u[0] | ((std::uint32_t) u[1] << 8) | ((std::uint32_t) u[2] << 16) | ((std::uint32_t) u[3] << 24);
}

std::uint16_t readLE16 (const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*> (p);
    return (std::uint16_t) (u[0] | (u[1] << 8));
}

int printParameter (const juce::File& settingsFile, const juce::String& id)
{
    // Never saves: nothing is changed, and a negative delay writes only on request.
    kelvora::SettingsFile settings (settingsFile, -1);

    if (settings.wasRefused())
        return fail ("the settings file was refused: " + settings.getOpening().reason);

    juce::MemoryBlock blob;

    if (! blob.fromBase64Encoding (settings.getValue ("filterState")) || blob.getSize() <= 9)
        return fail ("no state under \"filterState\"");

    const auto* bytes = static_cast<const char*> (blob.getData());

    if (readLE32 (bytes) != 0x21324356u)
        return fail ("the state is not a parameter state blob");

    const auto length = std::min<std::size_t> (readLE32 (bytes + 4), blob.getSize() - 8);
    const auto textLength = strnlen (bytes + 8, length);

    if (! kelvora::Utf8Text::isWellFormed (bytes + 8, textLength))
        return fail ("the state's text is not UTF-8");

    const auto document = StateDocument::read (bytes + 8, textLength);

    if (! document)
        return fail ("the state's XML cannot be read");

    for (const auto& element : document->elements)
        if (element.tag == "PARAM")
            if (const auto* elementId = element.attribute ("id"); elementId != nullptr && *elementId == id.toStdString())
                if (const auto* value = element.attribute ("value"))
                {
                    std::cout << *value << std::endl;
                    return 0;
                }

    return fail ("no parameter \"" + id + "\" in the state");
}

int checkWav (const juce::File& file)
{
    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        return fail ("cannot read " + file.getFullPathName());

    const auto* bytes = static_cast<const char*> (data.getData());
    const auto size = data.getSize();

    if (size < 12 || std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "WAVE", 4) != 0)
        return fail (file.getFileName() + " has no RIFF WAVE header");

    if ((std::size_t) readLE32 (bytes + 4) + 8 != size)
        return fail (file.getFileName() + ": the RIFF size says " + juce::String ((juce::int64) readLE32 (bytes + 4) + 8)
                     + " bytes, the file has " + juce::String ((juce::int64) size));

    std::size_t pos = 12;
    int channels = 0;
    int blockAlign = 0;
    std::int64_t dataBytes = -1;

    // Every chunk must end inside the file and the last one at its end.
    while (pos < size)
    {
        if (pos + 8 > size)
            return fail (file.getFileName() + ": a chunk header is cut at byte " + juce::String ((juce::int64) pos));

        const auto chunkSize = (std::size_t) readLE32 (bytes + pos + 4);
        const auto body = pos + 8;
        const auto next = body + chunkSize + (chunkSize & 1);

        if (body + chunkSize > size)
            return fail (file.getFileName() + ": chunk \"" + juce::String (bytes + pos, 4) + "\" says "
                         + juce::String ((juce::int64) chunkSize) + " bytes, " + juce::String ((juce::int64) (size - body)) + " follow");

        if (std::memcmp (bytes + pos, "fmt ", 4) == 0 && chunkSize >= 16)
        {
            channels = readLE16 (bytes + body + 2);
            blockAlign = readLE16 (bytes + body + 12);
        }
        else if (std::memcmp (bytes + pos, "data", 4) == 0)
        {
            dataBytes = (std::int64_t) chunkSize;
        }

        pos = std::min (next, size);
    }

    if (channels <= 0 || blockAlign <= 0)
        return fail (file.getFileName() + " has no usable fmt chunk");

    if (dataBytes < 0)
        return fail (file.getFileName() + " has no data chunk");

    if (dataBytes % blockAlign != 0)
        return fail (file.getFileName() + ": the data chunk holds a part frame");

    std::cout << dataBytes / blockAlign << " frames, " << channels << " channels" << std::endl;
    return 0;
}

int checkJson (const juce::File& file)
{
    const auto text = file.loadFileAsString();
    juce::var parsed;

    if (text.trim().isEmpty() || juce::JSON::parse (text, parsed).failed() || ! parsed.isObject())
        return fail (file.getFileName() + " is not a whole JSON document");

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::String command = argc > 1 ? argv[1] : "";

    if (command == "param" && argc == 4)
        return printParameter (juce::File (juce::String::fromUTF8 (argv[2])), juce::String::fromUTF8 (argv[3]));

    if (command == "wav" && argc == 3)
        return checkWav (juce::File (juce::String::fromUTF8 (argv[2])));

    if (command == "json" && argc == 3)
        return checkJson (juce::File (juce::String::fromUTF8 (argv[2])));

    std::cerr << "usage: kelvora_standalone_probe param <settings file> <id> | wav <file> | json <file>" << std::endl;
    return 2;
}
