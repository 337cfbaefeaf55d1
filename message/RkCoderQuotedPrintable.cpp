#include "message/RkCoderQuotedPrintable.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rook {

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Skips at most two line-break characters from p.
const char* SkipLineBreak(const char* p, const char* end) {
    for (int n = 0; n < 2 && p < end && IsLineBreak(*p); ++n) ++p;
    return p;
}

// Room DecodeBody needs after as many bytes as its text has characters.
constexpr std::size_t OutputSlack = 16;

// Copies the characters before the next "=" (or the end), sixteen at a time where the
// text has sixteen left; out may receive up to OutputSlack bytes beyond them.
void CopyPlain(const char*& p, const char* end, std::uint8_t*& o) {
#if defined(__SSE2__)
    const __m128i equals = _mm_set1_epi8('=');
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), chunk);
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, equals)));
        if (mask != 0) {
            const int n = __builtin_ctz(mask);
            p += n;
            o += n;
            return;
        }
        p += 16;
        o += 16;
    }
#endif
    while (p < end && *p != '=') *o++ = static_cast<std::uint8_t>(*p++);
}

// Decodes text (already without trailing blanks) into out, which has room for
// OutputSlack bytes more than text has characters: no escape decodes to more characters
// than it takes. Returns the number of bytes written.
std::size_t DecodeBody(std::string_view text, std::uint8_t* out) {
    const char* p = text.data();
    const char* const end = p + text.size();
    std::uint8_t* o = out;
    while (p < end) {
        CopyPlain(p, end, o);
        if (p == end) break;
        const char c = *p++;
        if (c != '=') {
            *o++ = static_cast<std::uint8_t>(c);
            continue;
        }
        int value = 0;
        int digits = 0;
        for (int digit; digits < 2 && p < end && (digit = HexValue(*p)) >= 0; ++digits, ++p)
            value = value * 16 + digit;
        if (digits == 0) {
            p = SkipLineBreak(p, end);  // soft line break, or a stray "="
        } else if (value == ' ' && p < end && IsLineBreak(*p)) {
            *o++ = ' ';
            *o++ = '\r';
            *o++ = '\n';
            p = SkipLineBreak(p, end);
        } else {
            *o++ = static_cast<std::uint8_t>(value);
        }
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace

void TRkDecoderQuotedPrintable::Decode(std::string_view text, int, int) {
    // The run of blanks and line breaks at the end: its blanks go, its line breaks stay.
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || IsLineBreak(text[end - 1])))
        --end;
    const std::string_view tail = text.substr(end);
    std::string kept;
    if (tail.find_first_not_of("\r\n") != std::string_view::npos) {
        kept.assign(text.substr(0, end));
        for (char c : tail)
            if (IsLineBreak(c)) kept += c;
        text = kept;
    }
    auto& out = Scratch();
    if (out.size() < text.size() + OutputSlack) out.resize(text.size() + OutputSlack);
    WriteDecoded(out.data(), DecodeBody(text, out.data()));
}

}  // namespace rook
