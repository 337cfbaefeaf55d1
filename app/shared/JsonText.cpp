/*
 * Builds the literal in one pass over the text, stepping by whole UTF-8 sequences. Longer
 * sequences are copied unchanged, and single bytes are escaped where needed.
 */
#include "app/shared/JsonText.h"

#include <cstdint>
#include <cstdio>

#include "common/Utf8.h"

namespace rook::app {

std::string JsonString(std::string_view text) {
    std::string json = "\"";
    for (std::size_t i = 0; i < text.size();) {
        char32_t codePoint = 0;
        const std::size_t length = Utf8Sequence(text, i, codePoint);
        if (length == 0) {
            // These are the UTF-8 bytes of U+FFFD. Stepping on by one byte lets a valid character
            // right after a bad byte survive: 61 FF 62 gives a, U+FFFD, b.
            json += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        const char c = text[i];
        if (length > 1) {
            json.append(text.substr(i, length));
        } else if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (c == '\n') {
            json += "\\n";
        } else if (c == '\r') {
            json += "\\r";
        } else if (c == '\t') {
            json += "\\t";
        } else if (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            json += escape;
        } else {
            json += c;
        }
        i += length;
    }
    return json + "\"";
}

}  // namespace rook::app
