#include "message/RkCoder3to4.h"

#include <algorithm>

namespace rook {

namespace {

// A decoder kind without an alphabet of its own decodes nothing but zero-valued groups
// until a derived constructor sets its tables.
const TRkDecodeTables& EmptyTables() {
    static const TRkDecodeTables tables = [] {
        TRkDecodeTable table;
        TRkDecoder4to3::BuildDecodeTable("", table);
        return TRkDecodeTables(table);
    }();
    return tables;
}

}  // namespace

TRkDecodeTables::TRkDecodeTables(const TRkDecodeTable& table) : Table(table) {
    for (int code = 0; code < 256; ++code) {
        const bool covered = code > 0 && code < 128;
        const std::uint32_t value = covered ? table[code] : 0;
        for (int slot = 0; slot < 4; ++slot)
            Shifted[slot][code] = covered ? value << (18 - 6 * slot) : NotCovered;
    }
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
    ERkDecodeError::RaiseError(FormatText(
        "Invalid character (code %d) at position %d of the encoded data.",
        {code, static_cast<long long>(i + 1)}));
}

std::size_t TRkDecoder4to3::DecodeRun(std::string_view text, std::size_t start,
                                      std::size_t groups, std::uint8_t* o,
                                      bool stopAtFill) const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data()) + start;
    const std::uint32_t* s0 = tables_->Shifted[0];
    const std::uint32_t* s1 = tables_->Shifted[1];
    const std::uint32_t* s2 = tables_->Shifted[2];
    const std::uint32_t* s3 = tables_->Shifted[3];
    const auto fill = static_cast<std::uint8_t>(fillChar_);
    std::uint8_t* const begin = o;
    for (std::size_t g = 0; g < groups; ++g, p += 4) {
        const std::uint32_t v = s0[p[0]] | s1[p[1]] | s2[p[2]] | s3[p[3]];
        if (v & TRkDecodeTables::NotCovered)
            RaiseNotCovered(text, static_cast<std::size_t>(p - reinterpret_cast<const std::uint8_t*>(text.data())));
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v);
        if (stopAtFill && (p[2] == fill || p[3] == fill)) return (o - begin) + (p[2] == fill ? 1 : 2);
        o += 3;
    }
    return static_cast<std::size_t>(o - begin);
}

void TRkDecoder4to3::DecodeGroups(std::string_view text, int startPosition, int byteCount,
                                  std::vector<std::uint8_t>& out) const {
    const std::size_t start = static_cast<std::size_t>(std::max(startPosition, 1) - 1);
    const std::size_t groups = start < text.size() ? (text.size() - start) / 4 : 0;
    if (byteCount < 0) {
        out.resize(groups * 3);
        out.resize(DecodeRun(text, start, groups, out.data(), true));
        return;
    }
    // Room for whole groups; bytes the text does not provide stay zero.
    const auto wanted = static_cast<std::size_t>(byteCount);
    const std::size_t planned = (wanted + 2) / 3 * 3;
    out.assign(planned, 0);
    DecodeRun(text, start, std::min(groups, planned / 3), out.data(), false);
    out.resize(wanted);
}

void TRkDecoder4to3::Decode(std::string_view text, int startPosition, int byteCount) {
    if (text.empty()) return;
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
