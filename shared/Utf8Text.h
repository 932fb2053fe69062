#pragma once

#include <cstddef>
#include <string>

/** Checks on text that comes from outside (saved states, the clipboard)
    before any parser or character walk sees it. JUCE's UTF-8 readers trust
    their input: a cut or malformed sequence makes them read past the end of
    the text, so such text is refused first. */
namespace kelvora::Utf8Text
{
/** True when @p numBytes bytes form well-formed UTF-8: shortest forms only,
    no surrogate code points, nothing above U+10FFFF, no sequence cut at the
    end, and no 0 byte. */
bool isWellFormed (const char* bytes, std::size_t numBytes) noexcept;

/** Appends the UTF-8 form of a code point (U+0001..U+10FFFF, surrogates
    excluded) to @p out. */
void append (std::string& out, char32_t codePoint);
} // namespace kelvora::Utf8Text
