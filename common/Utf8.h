#pragma once
// UTF-8, the system code page: the one decoder of well-formed sequences (RFC 3629: shortest
// form, no surrogates, nothing above U+10FFFF) that every check and cleaning of text uses.
#include <cstddef>
#include <string>
#include <string_view>

namespace rook {

// The length of the well-formed UTF-8 sequence at text[pos] (1 for ASCII) and its code point;
// 0, with codePoint unspecified, when the bytes there start none (a stray continuation byte, a
// cut or overlong sequence, a surrogate).
std::size_t Utf8Sequence(std::string_view text, std::size_t pos, char32_t& codePoint);

// text is well-formed UTF-8 throughout.
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of codePoint (at most U+10FFFF, not a surrogate).
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace rook
