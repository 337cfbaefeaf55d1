#pragma once
// Lexical pieces of header values that the date reader and the parameter reader share.
#include <cstddef>
#include <string_view>

namespace rook {

bool IsDigit(char c);
bool AllDigits(std::string_view text);

// Position just after the comment that opens at text[pos] (nested comments and
// quoted-pairs included), or the end of text when it is not closed.
std::size_t CommentEnd(std::string_view text, std::size_t pos);

}  // namespace rook
