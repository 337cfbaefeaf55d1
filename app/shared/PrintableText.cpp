#include "app/shared/PrintableText.h"

#include "common/Utf8.h"

namespace rook::app {

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The embeddings, overrides and isolates: each reorders the text after it (a subject could make
// the rest of a terminal line or list line read backwards).
bool IsBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t length = Utf8Sequence(text, 0, c);
        if (length == 0 || (c >= 0x80 && c <= 0x9F) || IsBidiControl(c)) {
            out += ReplacementCharacter;
        } else if (c == '\t') {
            // A TAB would move the terminal's cursor to a column of its own choice.
            out += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            AppendUtf8(out, c == 0x7F ? char32_t{0x2421} : 0x2400 + c);
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return out;
}

}  // namespace rook::app
