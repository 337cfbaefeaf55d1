#pragma once
// Coders that map groups of four 6-bit characters to three bytes and back, each with its
// own alphabet (base64, BinHex 4.0, uuencode, XXE).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "message/RkCoder.h"

namespace rook {

// Indexed by character code: the character's 6-bit value, 255 for a character outside
// the alphabet. Entry 0 is never used (code 0 can not be looked up).
using TRkDecodeTable = std::array<std::uint8_t, 128>;

// The lookup tables of one alphabet, built once and shared by every decoder of that kind.
struct TRkDecodeTables {
    // Marks a character that can not be looked up (code 0 or above 127).
    static constexpr std::uint32_t NotCovered = 0x80000000u;

    explicit TRkDecodeTables(const TRkDecodeTable& table);

    TRkDecodeTable Table;
    // Table values moved to their place in a group (<< 18, 12, 6, 0), for all 256 codes.
    std::uint32_t Shifted[4][256];
};

class TRkDecoder4to3 : public TRkDecoder {
public:
    explicit TRkDecoder4to3(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRkDecoder4to3"; }

    // Sets every entry to 255, then the entry of each alphabet character to its position.
    static void BuildDecodeTable(std::string_view alphabet, TRkDecodeTable& table);

    char FillChar() const { return fillChar_; }
    void SetFillChar(char value) { fillChar_ = value; }
    const TRkDecodeTable& DecodeTable() const { return tables_->Table; }

    // Decodes groups of four from startPosition. byteCount -1: every whole group up to the
    // first group padded with FillChar; otherwise exactly byteCount bytes, completed with
    // zero bytes when the text holds too few groups. Characters left over that do not
    // make a whole group are ignored.
    void Decode(std::string_view text, int startPosition = 1, int byteCount = -1) override;

protected:
    // Set by each derived constructor.
    void UseTables(const TRkDecodeTables& tables) { tables_ = &tables; }
    // The bytes of the groups of text from startPosition, as Decode describes; replaces
    // the contents of out.
    void DecodeGroups(std::string_view text, int startPosition, int byteCount,
                      std::vector<std::uint8_t>& out) const;
    // Raises ERkDecodeError for the first character from 0-based from that can not be
    // looked up.
    [[noreturn]] static void RaiseNotCovered(std::string_view text, std::size_t from);

private:
    // Decodes up to groups groups from p into o; stops after a padded group when
    // stopAtFill. Returns the number of bytes produced.
    std::size_t DecodeRun(std::string_view text, std::size_t start, std::size_t groups,
                          std::uint8_t* o, bool stopAtFill) const;
    const TRkDecodeTables* tables_;
    char fillChar_ = '\0';
};

class TRkEncoder3to4 : public TRkEncoder {
public:
    explicit TRkEncoder3to4(TComponent* owner = nullptr) : TRkEncoder(owner) {}
    std::string ClassName() const override { return "TRkEncoder3to4"; }

    // The 64 characters for the values 0 to 63; any other length raises ERkException.
    const std::string& CodingTable() const { return codingTable_; }
    void SetCodingTable(std::string_view value);
    char FillChar() const { return fillChar_; }
    void SetFillChar(char value) { fillChar_ = value; }

    // Four characters for every three bytes; the last group is padded with FillChar
    // (one for two remaining bytes, two for one). No line breaks.
    std::string EncodeBytes(TStream& source, std::int64_t byteCount) override;

private:
    std::string codingTable_;
    char fillChar_ = '\0';
};

}  // namespace rook
