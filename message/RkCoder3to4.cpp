#include "message/RkCoder3to4.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rook {

namespace {

// A decoder kind without an alphabet of its own decodes nothing but zero-valued groups
// until a derived constructor sets its tables.
const TRkDecodeTables& EmptyTables() {
    static const TRkDecodeTables tables = TRkDecodeTables::FromAlphabet("");
    return tables;
}

#if defined(__x86_64__)

bool HaveBase64Blocks() {
    static const bool have = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    return have;
}

// Decodes 16 base64 characters into 12 bytes at o (16 bytes are stored). Returns false,
// storing nothing, when any of the 16 is not a base64 alphabet character.
__attribute__((target("ssse3,sse4.1"), always_inline)) inline bool DecodeBase64Block(
    const std::uint8_t* p, std::uint8_t* o) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Nibble tables: a character is valid when the bits of its low and high nibble
    // share none; 0x2F serves as mask because a shuffle ignores bits 4 to 6.
    const __m128i lowBits = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i highBits = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // What to add to a character to get its value, by high nibble ("/" has its own).
    const __m128i offsets = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i mask = _mm_set1_epi8(0x2F);
    const __m128i high = _mm_and_si128(_mm_srli_epi32(in, 4), mask);
    const __m128i low = _mm_and_si128(in, mask);
    if (!_mm_testz_si128(_mm_shuffle_epi8(lowBits, low), _mm_shuffle_epi8(highBits, high)))
        return false;
    const __m128i slash = _mm_cmpeq_epi8(in, mask);
    const __m128i values = _mm_add_epi8(in, _mm_shuffle_epi8(offsets, _mm_add_epi8(slash, high)));
    // 6-bit values to 12-bit pairs, pairs to 24-bit groups, groups to bytes in order.
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    const __m128i bytes = _mm_shuffle_epi8(
        groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
    return true;
}

#endif

// Where a run of groups stands: next input group, next output byte, and why it stopped.
struct TGroupRun {
    const std::uint8_t* p;
    std::uint8_t* o;
    bool padded = false;      // after a group padded with the fill character
    bool notCovered = false;  // at a group with a character that can not be looked up
};

// Decodes up to n groups through the tables.
[[gnu::always_inline]] inline void TableGroups(TGroupRun& run, std::size_t n,
                                               const TRkDecodeTables& tables, std::uint8_t fill,
                                               bool stopAtFill) {
    const std::uint32_t* s0 = tables.Shifted[0];
    const std::uint32_t* s1 = tables.Shifted[1];
    const std::uint32_t* s2 = tables.Shifted[2];
    const std::uint32_t* s3 = tables.Shifted[3];
    const std::uint8_t* p = run.p;
    std::uint8_t* o = run.o;
    for (const std::uint8_t* end = p + 4 * n; p < end; p += 4, o += 3) {
        const std::uint8_t c0 = p[0], c1 = p[1], c2 = p[2], c3 = p[3];
        const std::uint32_t v = s0[c0] | s1[c1] | s2[c2] | s3[c3];
        // Four bytes stored at once, the three of the group first.
        const std::uint32_t bytes = __builtin_bswap32(v << 8);
        std::memcpy(o, &bytes, 4);
        // One rarely taken branch for every special case of a group.
        if (static_cast<bool>(v & TRkDecodeTables::NotCovered) | (c0 == fill) | (c1 == fill) |
            (c2 == fill) | (c3 == fill)) {
            if (v & TRkDecodeTables::NotCovered) {
                run.notCovered = true;
                break;
            }
            if (stopAtFill) {
                // Only the bytes that the characters before the first fill complete: a
                // lone character holds six bits, less than a byte.
                run.padded = true;
                if (c0 != fill && c1 != fill) o += c2 == fill ? 1 : 2;
                break;
            }
        }
    }
    run.p = p;
    run.o = o;
}

void TableRun(TGroupRun& run, std::size_t groups, const TRkDecodeTables& tables, std::uint8_t fill,
              bool stopAtFill) {
    TableGroups(run, groups, tables, fill, stopAtFill);
}

#if defined(__x86_64__)

// Sixteen alphabet characters at a time; a block with anything else (padding, characters
// outside the alphabet) goes through the tables.
__attribute__((target("ssse3,sse4.1"))) void Base64BlockRun(TGroupRun& run, std::size_t groups,
                                                            const TRkDecodeTables& tables,
                                                            std::uint8_t fill, bool stopAtFill) {
    while (groups > 0 && !run.padded && !run.notCovered) {
        if (groups >= 4 && DecodeBase64Block(run.p, run.o)) {
            run.p += 16;
            run.o += 12;
            groups -= 4;
            continue;
        }
        const std::size_t n = std::min<std::size_t>(groups, 4);
        TableGroups(run, n, tables, fill, stopAtFill);
        groups -= n;
    }
}

#else

bool HaveBase64Blocks() { return false; }
void Base64BlockRun(TGroupRun& run, std::size_t groups, const TRkDecodeTables& tables,
                    std::uint8_t fill, bool stopAtFill) {
    TableRun(run, groups, tables, fill, stopAtFill);
}

#endif

}  // namespace

TRkDecodeTables::TRkDecodeTables(const TRkDecodeTable& table, bool outsideNotCovered, char fill)
    : Table(table) {
    for (int code = 0; code < 256; ++code) {
        const bool covered =
            code > 0 && code < 128 &&
            !(outsideNotCovered && table[code] == 255 && code != static_cast<unsigned char>(fill));
        const std::uint32_t value = covered ? table[code] : 0;
        for (int slot = 0; slot < 4; ++slot)
            Shifted[slot][code] = covered ? value << (18 - 6 * slot) : NotCovered;
    }
    TRkDecodeTable base64;
    TRkDecoder4to3::BuildDecodeTable(Base64Characters, base64);
    Base64Alphabet = table == base64;
}

TRkDecodeTables TRkDecodeTables::FromAlphabet(std::string_view alphabet, bool outsideNotCovered,
                                              char fill) {
    TRkDecodeTable table;
    TRkDecoder4to3::BuildDecodeTable(alphabet, table);
    return TRkDecodeTables(table, outsideNotCovered, fill);
}

TRkDecoder4to3::TRkDecoder4to3(TComponent* owner) : TRkDecoder(owner), tables_(&EmptyTables()) {}

void TRkDecoder4to3::BuildDecodeTable(std::string_view alphabet, TRkDecodeTable& table) {
    table.fill(255);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        const auto code = static_cast<unsigned char>(alphabet[i]);
        if (code > 0 && code < table.size()) table[code] = static_cast<std::uint8_t>(i);
    }
}

void TRkDecoder4to3::RaiseNotCovered(std::string_view text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size()) {
        const auto code = static_cast<unsigned char>(text[i]);
        if (code == 0 || code > 127) break;
        ++i;
    }
    const int code = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    ERkDecodeError::RaiseError(
        FormatText("Invalid character (code %d) at position %d of the encoded data.",
                   {code, static_cast<long long>(i + 1)}));
}

TRkDecoder4to3::TRunResult TRkDecoder4to3::DecodeRun(std::string_view text, std::size_t start,
                                                     std::size_t groups, std::uint8_t* o,
                                                     bool stopAtFill) const {
    const auto* const base = reinterpret_cast<const std::uint8_t*>(text.data());
    TGroupRun run{base + start, o};
    const auto fill = static_cast<std::uint8_t>(fillChar_);
    if (base64Blocks_)
        Base64BlockRun(run, groups, *tables_, fill, stopAtFill);
    else
        TableRun(run, groups, *tables_, fill, stopAtFill);
    return {static_cast<std::size_t>(run.o - o), run.padded,
            run.notCovered ? static_cast<std::size_t>(run.p - base) : std::string_view::npos};
}

void TRkDecoder4to3::UseTables(const TRkDecodeTables& tables) {
    tables_ = &tables;
    ChooseDecoder();
}

void TRkDecoder4to3::SetFillChar(char value) {
    fillChar_ = value;
    ChooseDecoder();
}

void TRkDecoder4to3::ChooseDecoder() {
    // The blocks do not look for the fill character: it must be one they reject.
    const auto fill = static_cast<unsigned char>(fillChar_);
    const bool fillOutside = fill == 0 || fill > 127 || tables_->Table[fill] == 255;
    base64Blocks_ = tables_->Base64Alphabet && fillOutside && HaveBase64Blocks();
}

TRkDecoder4to3::TWriteResult TRkDecoder4to3::DecodeAndWrite(std::string_view text,
                                                            std::size_t start) {
    constexpr std::size_t ChunkGroups = 1024;
    std::uint8_t chunk[ChunkGroups * 3 + OutputSlack];
    std::size_t groups = start < text.size() ? (text.size() - start) / 4 : 0;
    while (groups > 0) {
        const std::size_t n = std::min(groups, ChunkGroups);
        const TRunResult run = DecodeRun(text, start, n, chunk, true);
        WriteDecoded(chunk, run.bytes);
        if (run.notCovered != std::string_view::npos || run.padded)
            return {run.notCovered, run.padded};
        start += n * 4;
        groups -= n;
    }
    return {};
}

void TRkDecoder4to3::DecodeGroups(std::string_view text, int startPosition, int byteCount,
                                  std::vector<std::uint8_t>& out) const {
    const std::size_t start = static_cast<std::size_t>(std::max(startPosition, 1) - 1);
    const std::size_t groups = start < text.size() ? (text.size() - start) / 4 : 0;
    if (byteCount < 0) {
        out.resize(groups * 3 + OutputSlack);
        const TRunResult run = DecodeRun(text, start, groups, out.data(), true);
        if (run.notCovered != std::string_view::npos) RaiseNotCovered(text, run.notCovered);
        out.resize(run.bytes);
        return;
    }
    // Room for whole groups; bytes the text does not provide stay zero.
    const auto wanted = static_cast<std::size_t>(byteCount);
    const std::size_t planned = (wanted + 2) / 3 * 3;
    out.assign(planned + OutputSlack, 0);
    const TRunResult run = DecodeRun(text, start, std::min(groups, planned / 3), out.data(), false);
    if (run.notCovered != std::string_view::npos) RaiseNotCovered(text, run.notCovered);
    out.resize(wanted);
}

void TRkDecoder4to3::Decode(std::string_view text, int startPosition, int byteCount) {
    if (text.empty()) return;
    if (byteCount < 0) {
        const std::size_t notCovered =
            DecodeAndWrite(text, static_cast<std::size_t>(std::max(startPosition, 1) - 1))
                .notCovered;
        if (notCovered != std::string_view::npos) RaiseNotCovered(text, notCovered);
        return;
    }
    auto& bytes = Scratch();
    DecodeGroups(text, startPosition, byteCount, bytes);
    WriteDecoded(bytes.data(), bytes.size());
}

void TRkEncoder3to4::SetCodingTable(std::string_view value) {
    ERkException::RaiseIfFalse(value.size() == 64, "A coding table holds 64 characters.");
    codingTable_ = value;
}

std::string TRkEncoder3to4::EncodeBytes(TStream& source, std::int64_t byteCount) {
    ERkException::RaiseIfFalse(codingTable_.size() == 64, "A coding table holds 64 characters.");
    const std::int64_t available = std::max<std::int64_t>(0, source.Size() - source.Position());
    const std::int64_t count = std::min(std::max<std::int64_t>(byteCount, 0), available);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    source.ReadBuffer(bytes.data(), count);

    std::string result;
    result.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) result += codingTable_[(v >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        result += codingTable_[(v >> 18) & 63];
        result += codingTable_[(v >> 12) & 63];
        result += rest == 2 ? codingTable_[(v >> 6) & 63] : fillChar_;
        result += fillChar_;
    }
    return result;
}

}  // namespace rook
