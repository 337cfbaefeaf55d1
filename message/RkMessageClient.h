#pragma once
// The base of the mail protocol clients: reads a message arriving on the connection into a
// TRkMessage - the header block into its header list, the body into its Body lines, text
// parts and attachments, with transfer encodings decoded on the way.
#include <memory>
#include <string>
#include <string_view>

#include "common/Classes.h"
#include "core/RkExplicitTLSClientServerBase.h"

namespace rook {

class TRkMessage;
class TRkMessageDecoder;

inline constexpr const char* RSUnknownMessagePartType = "Unknown Message Part Type.";
// The text CaptureLines raises past the handler's CaptureLineLimit.
inline constexpr const char* RSMessageLineLimitExceeded = "Maximum number of line allowed exceeded";

class TRkMessageClient : public TRkExplicitTLSClient {
public:
    explicit TRkMessageClient(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRkMessageClient"; }

    // Used when writing a message.
    int FoldLineLength() const { return foldLineLength_; }
    void SetFoldLineLength(int value) { foldLineLength_ = value; }
    const std::string& FoldPrefix() const { return foldPrefix_; }
    void SetFoldPrefix(std::string value) { foldPrefix_ = std::move(value); }

    // Reads the body up to the line equal to delimiter into message.Body and message.Parts.
    // The content of a message never ends the reading early: a part that can not be
    // decoded or stored, a line or header past its cap, a part header cut off by the end of
    // the message ("Unknown Message Part Type.") is kept as message.ContentError() and the
    // body is read on to the delimiter, so the connection stays in step. An attachment that
    // could not be stored whole is dropped with its file; a text keeps what was read.
    // Only the connection's failures pass out: "Read Timeout" when the handler's read
    // time-out passes, and every read failure unchanged; parts read so far stay.
    virtual void ReadBody(TRkMessage& message, const std::string& delimiter);
    // Reads header lines into message.Headers up to the empty line (or the lone "." when
    // alternateTerminator is empty, else the line equal to it) and applies them. Returns
    // the line that ended the block. With an empty alternateTerminator, a line that is
    // neither a header field nor a continuation line ends the block too: it is kept as the
    // message's PendingBodyLine, where ReadBody begins, and "" is returned. Lines of any length are
    // read; past MaxHeaderLineLength the rest of a line, past MaxHeaderBlockLength the rest of the
    // block, is dropped, and such a cap or a header value that can not be applied is kept as the
    // message's ContentError. Read failures pass out as for ReadBody.
    virtual std::string ReadHeader(TRkMessage& message, const std::string& alternateTerminator);
    // Reads a whole message as it follows RETR: the header block and, unless that ended at
    // the lone ".", the body up to the lone ".". Failures pass out as for ReadBody.
    void ReadMessage(TRkMessage& message);

    // Deletes the last line when it is empty.
    static void RemoveTrailingBlankLine(TStringList& lines);

protected:
    // One line of the message from the handler, whatever its length: up to cap bytes, the
    // rest dropped and cut set. A time-out raises instead of reading as an empty line.
    std::string ReadMessageLine(std::size_t cap, bool& cut);

private:
    class TBodyReader;

    // The body without decoding (NoDecode): lines with dot-stuffing undone.
    void ReadRawBody(TRkMessage& message, const std::string& delimiter);

    int foldLineLength_ = 79;
    std::string foldPrefix_ = "\t";
};

}  // namespace rook
