#include "message/RkCoderBinHex4.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rook {

namespace {

constexpr std::string_view BinHexAlphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

const TRkDecodeTables& BinHexTables() {
    static const TRkDecodeTables tables = TRkDecodeTables::FromAlphabet(BinHexAlphabet);
    return tables;
}

constexpr std::uint8_t RunMarker = 0x90;
// Header: name length, name, then type, creator, flags (10 bytes), data and resource
// fork lengths, and a 2-byte checksum.
constexpr std::uint64_t HeaderFixedSize = 22;
constexpr std::uint64_t DataLengthOffset = 12;
constexpr std::uint64_t ResourceLengthOffset = 16;
constexpr std::uint64_t ForkChecksumSize = 2;
constexpr std::size_t WriteChunk = 64 * 1024;

// Unpacks the run-length coding: 0x90 n repeats the byte before n times in all, 0x90 0
// is a literal 0x90, 0x90 1 stands for nothing.
class TRunLengthReader {
public:
    explicit TRunLengthReader(const std::vector<std::uint8_t>& packed) : in_(packed) {}

    // The unpacked length of the whole data; raises for a marker without a byte before
    // it or without a count.
    static std::uint64_t UnpackedSize(const std::vector<std::uint8_t>& packed) {
        TRunLengthReader reader(packed);
        std::uint64_t total = 0;
        while (const std::uint64_t n = reader.Next(nullptr, UINT64_MAX)) total += n;
        return total;
    }

    // Appends up to count unpacked bytes to out.
    void Read(std::vector<std::uint8_t>& out, std::uint64_t count) {
        while (count > 0) {
            const std::uint64_t n = Next(&out, count);
            if (n == 0) return;
            count -= n;
        }
    }

private:
    // Produces the next piece (a literal byte or up to limit bytes of a run) into out when
    // given; returns its length, 0 at the end of the data.
    std::uint64_t Next(std::vector<std::uint8_t>* out, std::uint64_t limit) {
        while (repeat_ == 0)
            if (!TakePair()) return 0;
        const std::uint64_t n = std::min<std::uint64_t>(repeat_, limit);
        if (out) out->insert(out->end(), static_cast<std::size_t>(n), previous_);
        repeat_ -= n;
        return n;
    }

    // Reads the next byte or marker pair; sets repeat_ to the number of bytes it stands
    // for. Returns false at the end of the data.
    bool TakePair() {
        if (pos_ >= in_.size()) return false;
        const std::uint8_t b = in_[pos_++];
        if (b != RunMarker) {
            SetLiteral(b);
            return true;
        }
        if (!havePrevious_)
            ERkDecodeError::RaiseError("BinHex run-length marker has no byte before it.");
        if (pos_ >= in_.size())
            ERkDecodeError::RaiseError("BinHex run-length marker has no count.");
        const std::uint8_t n = in_[pos_++];
        if (n == 0)
            SetLiteral(RunMarker);
        else
            repeat_ = n - 1u;
        return true;
    }

    void SetLiteral(std::uint8_t b) {
        previous_ = b;
        havePrevious_ = true;
        repeat_ = 1;
    }

    const std::vector<std::uint8_t>& in_;
    std::size_t pos_ = 0;
    std::uint8_t previous_ = 0;
    bool havePrevious_ = false;
    std::uint64_t repeat_ = 0;
};

// The CRC of BinHex 4.0 (CCITT polynomial 0x1021, starting at 0), fed piece by piece.
class TBinHexCRC {
public:
    void Add(const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            crc_ ^= static_cast<std::uint16_t>(bytes[i] << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc_ = static_cast<std::uint16_t>(crc_ & 0x8000 ? crc_ << 1 ^ 0x1021 : crc_ << 1);
        }
    }
    std::uint16_t Value() const { return crc_; }

private:
    std::uint16_t crc_ = 0;
};

// Reads the 2-byte checksum that follows a piece and compares it with crc.
void CheckCRC(TRunLengthReader& reader, const TBinHexCRC& crc, const char* what) {
    std::vector<std::uint8_t> stored;
    reader.Read(stored, ForkChecksumSize);
    const bool matches =
        stored.size() == ForkChecksumSize && (stored[0] << 8 | stored[1]) == crc.Value();
    ERkDecodeError::RaiseIfFalse(matches,
                                 std::string("BinHex ") + what + " checksum does not match.");
}

// Hands the next length unpacked bytes to take, in pieces of at most WriteChunk bytes.
template <class TTake>
void ReadFork(TRunLengthReader& reader, std::uint64_t length, TTake&& take) {
    std::vector<std::uint8_t> chunk;
    while (length > 0) {
        chunk.clear();
        const std::uint64_t n = std::min<std::uint64_t>(length, WriteChunk);
        reader.Read(chunk, n);
        take(chunk);
        length -= n;
    }
}

std::uint32_t BigEndian32(const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
}

}  // namespace

TRkDecoderBinHex4::TRkDecoderBinHex4(TComponent* owner) : TRkDecoder4to3(owner) {
    UseTables(BinHexTables());
    SetFillChar('=');
}

void TRkDecoderBinHex4::Decode(std::string_view text, int startPosition, int byteCount) {
    if (text.empty()) return;
    const std::size_t first = text.find(':');
    ERkMissingColon::RaiseIfTrue(
        first == std::string_view::npos,
        "Block passed to TRkDecoderBinHex4.Decode is missing a starting colon :");
    const std::size_t second = text.find(':', first + 1);
    ERkMissingColon::RaiseIfTrue(
        second == std::string_view::npos,
        "Block passed to TRkDecoderBinHex4.Decode is missing a terminating colon :");
    std::string kept;
    kept.reserve(second - first);
    for (char c : text.substr(first + 1, second - first - 1))
        if (c != '\r' && c != '\n') kept += c;
    if (kept.empty()) return;

    std::vector<std::uint8_t> packed;
    DecodeGroups(kept, startPosition, byteCount, packed);
    // BinHex does not pad its last group: its two or three characters carry the last
    // one or two bytes.
    const std::size_t start = static_cast<std::size_t>(std::max(startPosition, 1) - 1);
    const std::size_t rest = start < kept.size() ? (kept.size() - start) % 4 : 0;
    if (byteCount < 0 && rest >= 2 && packed.size() == (kept.size() - start) / 4 * 3) {
        std::string group = kept.substr(kept.size() - rest);
        group.resize(4, BinHexAlphabet[0]);
        std::vector<std::uint8_t> tail;
        DecodeGroups(group, 1, -1, tail);
        // A fill character among the last characters ends the group early.
        const std::size_t count = std::min<std::size_t>(rest - 1, tail.size());
        packed.insert(packed.end(), tail.begin(), tail.begin() + static_cast<long>(count));
    }

    // Every length is checked against the unpacked size before anything is written.
    const std::uint64_t size = TRunLengthReader::UnpackedSize(packed);
    TRunLengthReader reader(packed);
    std::vector<std::uint8_t> header;
    reader.Read(header, 1);
    const std::uint64_t headerSize = header.empty() ? HeaderFixedSize : header[0] + HeaderFixedSize;
    ERkDecodeError::RaiseIfTrue(size < headerSize, "BinHex header runs past the end of the data.");
    reader.Read(header, headerSize - 1 - ForkChecksumSize);
    TBinHexCRC headerCRC;
    headerCRC.Add(header.data(), header.size());
    CheckCRC(reader, headerCRC, "header");
    const std::uint64_t nameLength = header[0];
    const std::uint64_t dataLength = BigEndian32(header, nameLength + DataLengthOffset);
    const std::uint64_t resourceLength = BigEndian32(header, nameLength + ResourceLengthOffset);

    std::uint64_t length = dataLength;
    if (dataLength == 0 && resourceLength == 0) return;
    if (dataLength == 0) {
        length = resourceLength;
        ERkDecodeError::RaiseIfTrue(
            size < headerSize + ForkChecksumSize + length + ForkChecksumSize,
            "BinHex resource fork runs past the end of the data.");
        // The empty data fork's checksum.
        CheckCRC(reader, TBinHexCRC(), "data fork");
    } else {
        ERkDecodeError::RaiseIfTrue(size < headerSize + length + ForkChecksumSize,
                                    "BinHex data fork runs past the end of the data.");
    }
    // The fork is unpacked twice, once for its checksum and once for the output, so that a
    // fork whose checksum fails writes nothing; a holding copy could be 255 times the size
    // of the packed data.
    TRunLengthReader forkStart = reader;
    TBinHexCRC forkCRC;
    ReadFork(reader, length, [&](const std::vector<std::uint8_t>& chunk) {
        forkCRC.Add(chunk.data(), chunk.size());
    });
    CheckCRC(reader, forkCRC, dataLength == 0 ? "resource fork" : "data fork");
    ReadFork(forkStart, length, [&](const std::vector<std::uint8_t>& chunk) {
        WriteDecoded(chunk.data(), chunk.size());
    });
}

}  // namespace rook
