#pragma once
// Header values with encoded words ("=?" charset "?" B or Q "?" text "?=") decoded to
// UTF-8 text.
#include <functional>
#include <string>
#include <string_view>

namespace rook {

// Returns value with every encoded word replaced by its text, converted from the word's
// charset to UTF-8 (a charset the system does not know leaves the decoded bytes as they
// are). Blanks between two adjacent encoded words vanish, and a character split between
// two adjacent words of one charset comes out whole. A malformed word (a blank inside, a
// missing "?" or "?=", "=" not followed by two hexadecimal digits in Q text, base64 text
// with a character that is not ASCII) stays as it is. NUL characters are removed.
// Never raises for the contents of value.
std::string DecodeEncodedWords(std::string_view value);

// Returns value with outside applied to every stretch of text that is not an encoded word
// (as DecodeEncodedWords recognises them); the words stay as they are. Raw 8-bit text of a
// header is converted with it before the words are decoded, so that the bytes inside a word
// keep belonging to the word's charset.
std::string MapTextOutsideEncodedWords(std::string_view value,
                                       const std::function<std::string(std::string_view)>& outside);

// Converts ISO-2022-JP text (ESC "$B" to two-byte mode, ESC "(B" back) to Shift_JIS.
// A pair outside the JIS range whose conversion does not fit in a byte gives "?".
std::string JisToShiftJis(std::string_view bytes);

}  // namespace rook
