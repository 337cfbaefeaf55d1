#include "message/RkCoderQuotedPrintable.h"

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rook {

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Value of each character as a hexadecimal digit (either case), NoDigit for the others.
constexpr std::uint8_t NoDigit = 0xFF;
constexpr std::array<std::uint8_t, 256> HexValues = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(NoDigit);
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<std::uint8_t>(10 + i);
        values['a' + i] = static_cast<std::uint8_t>(10 + i);
    }
    return values;
}();

std::uint8_t HexValue(char c) { return HexValues[static_cast<unsigned char>(c)]; }

// Skips one line break (CR LF, CR or LF) at p.
const char* SkipLineBreak(const char* p, const char* end) {
    if (p < end && *p == '\r') {
        ++p;
        if (p < end && *p == '\n') ++p;
    } else if (p < end && *p == '\n') {
        ++p;
    }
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

// The end of a soft line break whose "=" is just before p: blanks (transport padding),
// then a line break or the end of the text. nullptr when p starts no soft line break.
const char* SoftBreakEnd(const char* p, const char* end) {
    while (p < end && IsBlank(*p)) ++p;
    if (p == end) return p;
    return IsLineBreak(*p) ? SkipLineBreak(p, end) : nullptr;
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
        ++p;  // the "="
        if (end - p >= 2) {
            const std::uint8_t high = HexValue(p[0]);
            const std::uint8_t low = HexValue(p[1]);
            if ((high | low) < 16) {
                const auto value = static_cast<std::uint8_t>(high << 4 | low);
                p += 2;
                // An encoded space before a line break keeps the line break with it.
                if (value == ' ' && p < end && IsLineBreak(*p)) {
                    *o++ = ' ';
                    *o++ = '\r';
                    *o++ = '\n';
                    p = SkipLineBreak(p, end);
                } else {
                    *o++ = value;
                }
                continue;
            }
        }
        if (const char* after = SoftBreakEnd(p, end)) {
            p = after;
        } else {
            // Not an escape: the "=" is text (RFC 2045 section 6.7, note 2).
            *o++ = '=';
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
