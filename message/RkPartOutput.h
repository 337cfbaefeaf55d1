#pragma once
// Where the lines of one part body go on their way to the part's destination stream:
// through the transfer decoder chosen by the part's transfer encoding, or copied. Writes
// reach the destination in large blocks, not one small write per line.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Streams.h"

namespace rook {

class TRkDecoder;
class TRkUUEBlock;

// Collects small writes and passes them to the target in blocks of at most kBlockSize bytes;
// a single write of a block or more goes on as it is.
class TRkBufferedOutput final : public TStream {
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    explicit TRkBufferedOutput(TStream& target) : target_(target) {}
    std::string ClassName() const override { return "TRkBufferedOutput"; }

    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // Passes everything held on to the target.
    void Flush();

private:
    TStream& target_;
    std::string held_;
};

// A decoding or storage error does not stop the reading of the part: the error is kept and
// the rest of the part's lines are dropped, so the reader stays at the right line.
class TRkPartOutput {
public:
    // encoding: the part's transfer encoding name.
    TRkPartOutput(TStream& destination, std::string_view encoding);
    ~TRkPartOutput();
    TRkPartOutput(const TRkPartOutput&) = delete;
    TRkPartOutput& operator=(const TRkPartOutput&) = delete;

    // Hands on one line, or a piece of one: lineEnds is false for every piece of a long
    // line but the last.
    void Write(std::string_view text, bool lineEnds);
    // Decodes what is still held and flushes everything to the destination. messageEnded:
    // the part ran to the end of the message, so the line break of its last line is data;
    // before a delimiter line that line break belongs to the delimiter.
    void Finish(bool messageEnded);
    // The first decoding or storage error, "" when there was none.
    const std::string& Error() const { return error_; }

private:
    enum class TKind { Copy, Base64, QuotedPrintable, BinHex, Uuencode, Skip };

    void WriteLine(std::string_view text, bool lineEnds);
    // Decodes the base64 text held so far.
    void DecodeHeldBase64();
    void WriteQuotedPrintable(std::string_view text, bool lineEnds);
    void WriteUuencoded(std::string_view text, bool lineEnds);
    // A uuencoded body that turned out to have no "begin" line: the lines held while one
    // was looked for are the part's data as they stand.
    void CopyLinesBeforeBegin();
    // Writes the line break of the previous copied line, now that it is known not to be the
    // last.
    void WritePendingLineBreak();
    // Runs work; a decoding or storage error it raises is kept and ends the decoding.
    template <class TWork>
    void Guarded(TWork&& work);

    TRkBufferedOutput output_;
    TKind kind_ = TKind::Copy;
    std::unique_ptr<TRkDecoder> decoder_;
    // Quoted-printable text held back until it can be decoded safely: the line break of the
    // line before, and the end of a long line that the rest of it may still change.
    std::string heldText_;
    // Base64 lines joined up to Base64Batch bytes before they are decoded: the decoder
    // carries an incomplete group from one piece to the next and stops at a padded group
    // either way, so joined lines decode as they would one by one, without the cost of a
    // decoder call for every line.
    static constexpr std::size_t Base64Batch = 16 * 1024;
    std::string heldBase64_;
    // The whole BinHex block: its decoder takes it in one piece, since run-length coding
    // and the header span the block. Bounded only by the message, like the message body.
    std::string binHexBlock_;
    // A uuencoded body: its block once the "begin" line was met, the lines before that
    // line (a few lines of text at most: past UUEPreambleLimit the body is taken as not
    // encoded) and the pieces of the current line.
    std::unique_ptr<TRkUUEBlock> uueBlock_;
    std::vector<std::string> linesBeforeBegin_;
    std::size_t bytesBeforeBegin_ = 0;
    bool uueEnded_ = false;
    bool lineBreakPending_ = false;
    std::string error_;
};

}  // namespace rook
