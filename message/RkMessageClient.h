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
    // Raises "Unknown Message Part Type." when the message ends inside a part header, and
    // "Read Timeout" when the handler's read time-out passes; a read failure passes out
    // unchanged. An attachment whose storing fails is dropped and reading goes on.
    virtual void ReadBody(TRkMessage& message, const std::string& delimiter);
    // Reads header lines into message.Headers up to the empty line (or the lone "." when
    // alternateTerminator is empty, else the line equal to it) and applies them. Returns
    // the line that ended the block.
    virtual std::string ReadHeader(TRkMessage& message, const std::string& alternateTerminator);

    // Deletes the last line when it is empty.
    static void RemoveTrailingBlankLine(TStringList& lines);

private:
    class TBodyReader;

    // One line of the message from the handler; a time-out raises instead of reading as
    // an empty line.
    std::string ReadMessageLine();

    int foldLineLength_ = 79;
    std::string foldPrefix_ = "\t";
};

}  // namespace rook
