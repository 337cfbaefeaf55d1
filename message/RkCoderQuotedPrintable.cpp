#include "message/RkCoderQuotedPrintable.h"

#include <cstring>

namespace rook {

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Skips at most two line-break characters from i.
std::size_t SkipLineBreak(std::string_view text, std::size_t i) {
    for (int n = 0; n < 2 && i < text.size() && IsLineBreak(text[i]); ++n) ++i;
    return i;
}

// Appends the decoded form of text (already without trailing blanks) to out.
void DecodeBody(std::string_view text, std::vector<std::uint8_t>& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto* at = static_cast<const char*>(std::memchr(text.data() + i, '=', text.size() - i));
        const std::size_t eq = at ? static_cast<std::size_t>(at - text.data()) : text.size();
        out.insert(out.end(), text.begin() + i, text.begin() + eq);
        if (eq == text.size()) return;
        i = eq + 1;
        int value = 0;
        int digits = 0;
        for (; digits < 2 && i < text.size(); ++digits, ++i) {
            const int digit = HexValue(text[i]);
            if (digit < 0) break;
            value = value * 16 + digit;
        }
        if (digits == 0) {
            i = SkipLineBreak(text, i);  // soft line break, or a stray "="
        } else if (value == ' ' && i < text.size() && IsLineBreak(text[i])) {
            out.insert(out.end(), {' ', '\r', '\n'});
            i = SkipLineBreak(text, i);
        } else {
            out.push_back(static_cast<std::uint8_t>(value));
        }
    }
}

}  // namespace

void TRkDecoderQuotedPrintable::Decode(std::string_view text, int, int) {
    // The run of blanks and line breaks at the end: its blanks go, its line breaks stay.
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || IsLineBreak(text[end - 1])))
        --end;
    auto& out = Scratch();
    out.clear();
    std::string_view tail = text.substr(end);
    bool tailHasBlanks = false;
    for (char c : tail) tailHasBlanks = tailHasBlanks || !IsLineBreak(c);
    if (!tailHasBlanks) {
        DecodeBody(text, out);
    } else {
        std::string kept(text.substr(0, end));
        for (char c : tail)
            if (IsLineBreak(c)) kept += c;
        DecodeBody(kept, out);
    }
    WriteDecoded(out.data(), out.size());
}

}  // namespace rook
