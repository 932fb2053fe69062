/*
 * Turns a juce::var tree into one line of JSON text and can write that text to a file. The
 * recursive write() picks a form by the value's kind: strings go through writeString, doubles
 * through numberText, arrays and objects recurse over their elements, and anything else becomes
 * null. toText gathers the text in a memory stream. writeFile makes the missing parent folder
 * first, then hands the UTF-8 bytes to kelvora::SafeFile::replace and returns its result.
 */
#include "services/io/JsonTextWriter.h"

#include "shared/SafeFile.h"

#include <cmath>
#include <cstdio>

namespace
{
void writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    out << '"';

    // Byte-wise over the UTF-8 form: multi-byte sequences pass unchanged.
    for (auto p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;

        if (c == '"')
            out << "\\\"";
        else if (c == '\\')
            out << "\\\\";
        else if (c < 0x20)
            out << "\\u00" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            out.writeByte ((char) c);
    }

    out << '"';
}

void write (juce::MemoryOutputStream& out, const juce::var& v)
{
    if (v.isString())
    {
        writeString (out, v.toString());
    }
    else if (v.isBool())
    {
        out << ((bool) v ? "true" : "false");
    }
    else if (v.isInt() || v.isInt64())
    {
        out << juce::String ((juce::int64) v);
    }
    else if (v.isDouble())
    {
        out << JsonTextWriter::numberText ((double) v);
    }
    else if (const auto* array = v.getArray())
    {
        out << '[';

        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << ", ";

            write (out, array->getReference (i));
        }

        out << ']';
    }
    else if (auto* object = v.getDynamicObject())
    {
        out << '{';
        bool first = true;

        for (const auto& member : object->getProperties())
        {
            if (! first)
                out << ", ";

            first = false;
            writeString (out, member.name.toString());
            out << ": ";
            write (out, member.value);
        }

        out << '}';
    }
    else
    {
        out << "null";
    }
}
} // namespace

namespace JsonTextWriter
{
juce::String numberText (double value)
{
    if (! std::isfinite (value))
        return "null";

    // Whole numbers that a double holds exactly are written as integers.
    if (value == std::trunc (value) && std::abs (value) < 9.0e15)
        return juce::String ((juce::int64) value);

    // A %f conversion never uses an exponent, and 400 bytes hold the widest double (about 309
    // digits plus 15 decimals). For example, 0.25 prints as "0.250000000000000" and is trimmed to
    // "0.25".
    char buffer[400];
    std::snprintf (buffer, sizeof (buffer), "%.15f", value);
    juce::String text (buffer);

    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

    // A tiny negative such as -1e-16 prints as "-0.000000000000000" and trims to "-0", so it is
    // written as "0".
    return text == "-0" ? juce::String ("0") : text;
}

juce::String toText (const juce::var& document)
{
    juce::MemoryOutputStream out;
    write (out, document);
    return out.toUTF8();
}

juce::Result writeFile (const juce::File& file, const juce::var& document)
{
    if (file.getFullPathName().isEmpty())
        return juce::Result::fail ("No file was given.");

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory())
        if (const auto made = folder.createDirectory(); made.failed())
            return juce::Result::fail ("Could not create the folder of " + file.getFileName() + ": "
                                       + made.getErrorMessage());

    const auto text = toText (document);
    return kelvora::SafeFile::replace (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace JsonTextWriter
