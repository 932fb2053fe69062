/*
 * Checks that bytes are strict UTF-8 without 0 bytes, and appends a code point to a string as
 * UTF-8; StateDocument writes its character references with append.
 */
#include "shared/Utf8Text.h"

namespace kelvora::Utf8Text
{
bool isWellFormed (const char* bytes, std::size_t numBytes) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*> (bytes);
    std::size_t i = 0;

    while (i < numBytes)
    {
        const auto lead = s[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // Lengths and the range the second byte may take (which rules out
        // overlong forms, surrogates and code points above U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xbf;

        // E0 80 would start an overlong form, so E0 needs A0 or more; ED stops at 9F, ruling out
        // surrogates; F4 stops at 8F, capping at U+10FFFF; C0, C1, F5 and up, and a stray
        // continuation byte fail.
        if (lead >= 0xc2 && lead <= 0xdf)       { length = 2; }
        else if (lead == 0xe0)                  { length = 3; low = 0xa0; }
        else if (lead == 0xed)                  { length = 3; high = 0x9f; }
        else if (lead >= 0xe1 && lead <= 0xef)  { length = 3; }
        else if (lead == 0xf0)                  { length = 4; low = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3)  { length = 4; }
        else if (lead == 0xf4)                  { length = 4; high = 0x8f; }
        else                                    { return false; }

        // Checked before any following byte is touched, so a sequence cut off at the end fails
        // without reading past it.
        if (numBytes - i < length)
            return false;

        if (s[i + 1] < low || s[i + 1] > high)
            return false;

        for (std::size_t k = 2; k < length; ++k)
            if ((s[i + k] & 0xc0) != 0x80)
                return false;

        i += length;
    }

    return true;
}

// The value's size picks the length, and each byte takes six more bits behind a marker: U+00E9
// becomes C3 A9.
void append (std::string& out, char32_t c)
{
    if (c < 0x80)
    {
        out += (char) c;
    }
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}
} // namespace kelvora::Utf8Text
