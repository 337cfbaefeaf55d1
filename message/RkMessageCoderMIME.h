#pragma once
// The MIME part decoder: a part that starts at a boundary line and carries its own header
// block, or a whole message body that is one transfer-encoded part.
#include <memory>
#include <string>
#include <string_view>

#include "message/RkMessage.h"
#include "message/RkMessageCoder.h"

namespace rook {

// The transfer encodings that make a whole message body one encoded part (compared trimmed,
// ignoring case).
bool IsBase64OrQuotedPrintable(std::string_view name);
// The transfer encoding that the message's body is decoded by: its Content-Transfer-Encoding,
// except on a multipart, whose body is split as it stands (RFC 2045 section 6.4 allows
// only identity encodings there, and senders that write another still send it unencoded).
std::string BodyTransferEncoding(const TRkMessage& message);
// Whether the message's body, when it is a single part, is a text to be read rather than an
// attachment: a text type without the disposition "attachment" (a file name alone does not
// make it one: senders name text bodies they mean to be read).
bool MessageBodyIsText(const TRkMessage& message);

class TRkMessageDecoderMIME : public TRkMessageDecoder {
public:
    // With a message as owner, the part ends at that message's current top boundary, and
    // the message body itself is the part when its transfer encoding is not an identity one.
    explicit TRkMessageDecoderMIME(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRkMessageDecoderMIME"; }

    std::unique_ptr<TRkMessageDecoder> ReadPartBody(TStream& destination,
                                                    bool& messageEnd) override;
    // Reads header lines into Headers up to the empty line; a delimiter line or a line that
    // is no header field ends the header as well and is the first line of the body. A
    // multipart header pushes its boundary on the owner's boundary stack, up to
    // MaxMultipartNesting. The message ending inside the header leaves PartKind at
    // pkUnknown.
    void ReadPartHeader() override;

    // Sets PartKind (and PartFileName for an attachment) from the two header values.
    void ClassifyPart(std::string_view contentType, std::string_view contentDisposition);
    // ClassifyPart for a message body that is itself the part, from the owner message's
    // Content-Type and Content-Disposition headers; the body is then decoded by the
    // message's headers too.
    void ClassifyMessageBody();
    // The safe file name from the "filename" parameter of the disposition, else from
    // "name" of the content type (extended and encoded-word forms decoded).
    static std::string FileNameFromHeaders(std::string_view contentType,
                                           std::string_view dispositionParameters);
    // The name made safe for the file system (SafeFileName).
    static std::string SanitizeFileName(std::string_view name);
    // "Name: value" as "Name=value" (spaces around the colon dropped); a line without a
    // colon is returned unchanged.
    static std::string HeaderLineToNameValue(std::string_view line);

    const std::string& PendingFirstLine() const { return pendingFirstLine_; }
    void SetPendingFirstLine(std::string value) { pendingFirstLine_ = std::move(value); }
    bool BodyIsEncoded() const { return bodyIsEncoded_; }
    void SetBodyIsEncoded(bool value) { bodyIsEncoded_ = value; }
    const std::string& ActiveBoundary() const { return activeBoundary_; }
    void SetActiveBoundary(std::string value) { activeBoundary_ = std::move(value); }

    // The start of a MIME part at this body line of the message, or none.
    static std::unique_ptr<TRkMessageDecoder> DetectStart(TRkMessage& message,
                                                          const std::string& line);

private:
    // The value of a header of the part: the message's when the part is the message body.
    std::string PartHeaderValue(const std::string& name) const;
    std::string TransferEncodingName() const;
    void EndOfHeader();
    // The delimiter of an enclosing multipart that line is, if any.
    TRkDelimiter FindDelimiter(std::string_view line) const;
    // Makes a body line (or the first piece of one, more set) ready to use: the pieces that
    // may still make it the end of the message or a delimiter line gathered, dot-stuffing
    // undone, and the delimiter it is found. A line too long to be either stays in pieces.
    void CompleteBodyLine(std::string& line, std::string_view terminator, bool& more,
                          bool& messageEnd, TRkDelimiter& delimiter);

    std::string pendingFirstLine_;
    bool bodyIsEncoded_ = false;
    bool partIsMessageBody_ = false;
    std::string activeBoundary_;
    // The owner message's boundary stack (looked at for every body line), or null.
    TRkMIMEBoundary* boundaries_ = nullptr;
};

// Finds the start of a MIME part for the decoder registry.
class TRkMessageDecoderInfoMIME : public TRkMessageDecoderInfo {
public:
    std::unique_ptr<TRkMessageDecoder> DetectStart(TRkMessage& message,
                                                   const std::string& line) override {
        return TRkMessageDecoderMIME::DetectStart(message, line);
    }
};

}  // namespace rook
