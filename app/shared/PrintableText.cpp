#include "app/shared/PrintableText.h"

#include "common/Utf8.h"

namespace rook::app {

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t length = Utf8Sequence(text, 0, c);
        if (length == 0 || (c >= 0x80 && c <= 0x9F)) {
            out += ReplacementCharacter;
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            AppendUtf8(out, c == 0x7F ? char32_t{0x2421} : 0x2400 + c);
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return out;
}

}  // namespace rook::app
