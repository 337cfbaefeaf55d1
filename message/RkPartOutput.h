#pragma once
// Where the lines of one part body go on their way to the part's destination stream:
// through the transfer decoder chosen by the part's transfer encoding, or copied. Writes
// reach the destination in large blocks, not one small write per line.
#include <memory>
#include <string>
#include <string_view>

#include "common/Streams.h"

namespace rook {

class TRkDecoder;

// Collects small writes and passes them to the target in blocks.
class TRkBufferedOutput final : public TStream {
public:
    explicit TRkBufferedOutput(TStream& target) : target_(target) {}
    std::string ClassName() const override { return "TRkBufferedOutput"; }

    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // Passes everything held on to the target.
    void Flush();

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    TStream& target_;
    std::string held_;
};

class TRkPartOutput {
public:
    // encoding: the part's transfer encoding name. boundaryBinary: the part is "binary"
    // and ends at a boundary, so the line break before that boundary is not part data.
    TRkPartOutput(TStream& destination, std::string_view encoding, bool boundaryBinary);
    ~TRkPartOutput();
    TRkPartOutput(const TRkPartOutput&) = delete;
    TRkPartOutput& operator=(const TRkPartOutput&) = delete;

    // Hands on one line, or a piece of one: lineEnds is false for every piece of a long
    // line but the last.
    void Write(std::string_view text, bool lineEnds);
    // Decodes what is still held and flushes everything to the destination.
    void Finish();

private:
    enum class TKind { Copy, CopyBinary, Base64, QuotedPrintable, BinHex };

    void WriteQuotedPrintable(std::string_view text, bool lineEnds);

    TRkBufferedOutput output_;
    TKind kind_ = TKind::Copy;
    std::unique_ptr<TRkDecoder> decoder_;
    // Quoted-printable text of a long line held back until it can be decoded safely.
    std::string heldText_;
    // The whole BinHex block: its decoder takes it in one piece, since run-length coding
    // and the header span the block. Bounded only by the message, like the message body.
    std::string binHexBlock_;
    bool firstLine_ = true;
    bool atLineStart_ = true;
};

}  // namespace rook
