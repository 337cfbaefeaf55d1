/*
 * Character tests and comment skipping on header text, with no state between calls.
 */
#include "message/RkHeaderSyntax.h"

#include <algorithm>

namespace rook {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
    // all_of alone would accept empty text.
    return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

std::size_t CommentEnd(std::string_view text, std::size_t pos) {
    int depth = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] == '\\') {
            ++pos;
        } else if (text[pos] == '(') {
            ++depth;
        } else if (text[pos] == ')' && --depth == 0) {
            return pos + 1;
        }
    }
    // Not pos: a backslash at the end steps past text.size().
    return text.size();
}

}  // namespace rook
