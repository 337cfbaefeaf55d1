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

// The base64 alphabet.
inline constexpr std::string_view Base64Characters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The lookup tables of one alphabet, built once and shared by every decoder of that kind.
struct TRkDecodeTables {
    // Marks a character that can not be looked up (code 0 or above 127).
    static constexpr std::uint32_t NotCovered = 0x80000000u;

    // outsideNotCovered: a character outside the table (value 255) other than fill can
    // not be looked up either, so that a decoder can tell it apart and skip it.
    explicit TRkDecodeTables(const TRkDecodeTable& table, bool outsideNotCovered = false,
                             char fill = '\0');
    // The tables of an alphabet whose n-th character has the value n.
    static TRkDecodeTables FromAlphabet(std::string_view alphabet, bool outsideNotCovered = false,
                                        char fill = '\0');

    TRkDecodeTable Table;
    // Table values moved to their place in a group (<< 18, 12, 6, 0), for all 256 codes.
    std::uint32_t Shifted[4][256];
    // The alphabet is base64's, which has a vectorised decoder.
    bool Base64Alphabet = false;
};

class TRkDecoder4to3 : public TRkDecoder {
public:
    explicit TRkDecoder4to3(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRkDecoder4to3"; }

    // Sets every entry to 255, then the entry of each alphabet character to its position.
    static void BuildDecodeTable(std::string_view alphabet, TRkDecodeTable& table);

    char FillChar() const { return fillChar_; }
    void SetFillChar(char value);
    const TRkDecodeTable& DecodeTable() const { return tables_->Table; }

    // Decodes groups of four from startPosition. byteCount -1: every whole group up to the
    // first group holding FillChar, which gives only the bytes that its characters before
    // the fill complete (none for one character); otherwise exactly byteCount bytes,
    // completed with zero bytes when the text holds too few groups. Characters left over
    // that do not make a whole group are ignored.
    void Decode(std::string_view text, int startPosition = 1, int byteCount = -1) override;

protected:
    // Set by each derived constructor.
    void UseTables(const TRkDecodeTables& tables);
    // The bytes of the groups of text from startPosition, as Decode describes; replaces
    // the contents of out.
    void DecodeGroups(std::string_view text, int startPosition, int byteCount,
                      std::vector<std::uint8_t>& out) const;
    struct TWriteResult {
        // 0-based offset of the first group holding a character that can not be looked
        // up (everything before it is written), or npos.
        std::size_t notCovered = std::string_view::npos;
        bool padded = false;  // a padded group ended the data
    };
    // Decodes the whole groups of text from the 0-based start up to and including the
    // first padded group, writing them to Destination in pieces of bounded size.
    TWriteResult DecodeAndWrite(std::string_view text, std::size_t start);
    // Raises ERkDecodeError for the first character from 0-based from that can not be
    // looked up.
    [[noreturn]] static void RaiseNotCovered(std::string_view text, std::size_t from);

private:
    struct TRunResult {
        std::size_t bytes;       // produced
        bool padded;             // stopped after a padded group
        std::size_t notCovered;  // offset of the group that could not be looked up, or npos
    };
    // Bytes of room that DecodeRun needs after the three bytes of every group.
    static constexpr std::size_t OutputSlack = 4;
    // Decodes up to groups groups of text from the 0-based start into o, which has room
    // for OutputSlack bytes more than three per group; stops after a padded group when
    // stopAtFill.
    TRunResult DecodeRun(std::string_view text, std::size_t start, std::size_t groups,
                         std::uint8_t* o, bool stopAtFill) const;
    // Decides whether the vectorised base64 decoder gives the same bytes as the tables.
    void ChooseDecoder();
    const TRkDecodeTables* tables_;
    char fillChar_ = '\0';
    bool base64Blocks_ = false;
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
