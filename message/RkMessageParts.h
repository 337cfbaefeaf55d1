#pragma once
// The parts of a message that is not one plain body. A TRkText holds text lines (also
// the lines of a multipart container); a TRkAttachment keeps its content outside the
// object, and TRkAttachmentFile keeps the decoded bytes in a temporary file that lives as
// long as the part. Every part has its own header list, from which Content-ID,
// Content-Location, Content-Description and, for attachments, Content-Disposition are read.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/Classes.h"
#include "common/RkException.h"
#include "common/Streams.h"
#include "message/RkCoder.h"
#include "message/RkHeaderList.h"
#include "message/RkMessageCoder.h"

namespace rook {

class TRkMessage;
class TRkMessageParts;
class TRkAttachment;

RK_DECLARE_EXCEPTION(ERkCanNotCreateMessagePart, ERkException);
RK_DECLARE_EXCEPTION(ERkMessageCannotLoad, ERkException);

inline constexpr const char* RSMessagePartCreate =
    "TRkMessagePart can not be created.  Use descendant classes. ";
inline constexpr const char* RSMessageAttachmentBlocked = "Attachment %s is blocked.";
inline constexpr const char* RSMessageErrorSavingAttachment = "Error saving attachment.";
inline constexpr const char* RSMessageForeignAttachment =
    "The attachment of OnCreateAttachment must belong to the message's parts.";

// Runs work and returns the text of a decoding or storage error it raised, "" when it raised
// none. Such an error concerns one part of one message, and the message is read on; any
// other error, the connection's above all, passes out unchanged.
template <class TWork>
std::string ContentErrorOf(TWork&& work) {
    try {
        work();
    } catch (const ERkDecodeError& e) {
        return e.Message();
    } catch (const EStreamError& e) {
        return e.Message();
    } catch (const ERkMessageCannotLoad& e) {
        return e.Message();
    }
    return {};
}

// Asked for the attachment object of a part: AHeaders are the part's header lines in
// 'Name=Value' form; a handler that supplies its own attachment returns it in
// AAttachment, created in the message's parts collection.
using TRkCreateAttachmentEvent =
    std::function<void(TRkMessage* AMsg, const TStringList& AHeaders, TRkAttachment*& AAttachment)>;

// The value of a parameter (given with its "=") in a header value, found ignoring case:
// the text between double quotes, or up to the next ";". "" when absent. Not trimmed.
std::string HeaderParameter(std::string_view headerValue, std::string_view parameterWithEquals);
// HeaderParameter(headerValue, "CHARSET=").
std::string CharSetOfHeader(std::string_view headerValue);

// One part of a message; only its descendants can be created.
class TRkMessagePart : public TCollectionItem {
public:
    ~TRkMessagePart() override;
    std::string ClassName() const override { return "TRkMessagePart"; }

    // Copies Headers and ExtraHeaders from a part of the same class.
    void Assign(const TPersistent& source) override;

    // Boundary of the multipart that encloses the part.
    const std::string& EnclosingBoundary() const { return enclosingBoundary_; }
    void SetEnclosingBoundary(std::string value) { enclosingBoundary_ = std::move(value); }
    // Transfer encoding name as read ("base64", "UUE", ...).
    const std::string& ContentTransfer() const { return contentTransfer_; }
    void SetContentTransfer(std::string value) { contentTransfer_ = std::move(value); }
    // Media type without parameters.
    const std::string& ContentType() const { return contentType_; }
    void SetContentType(std::string value) { contentType_ = std::move(value); }
    const std::string& CharSet() const { return charSet_; }
    void SetCharSet(std::string value) { charSet_ = std::move(value); }
    // Further header lines of the part.
    TRkHeaderList& ExtraHeaders() { return *extraHeaders_; }
    const TRkHeaderList& ExtraHeaders() const { return *extraHeaders_; }
    void SetExtraHeaders(const TRkHeaderList& value) { extraHeaders_->Assign(value); }
    // The part's principal header lines.
    TRkHeaderList& Headers() { return *headers_; }
    const TRkHeaderList& Headers() const { return *headers_; }
    // Index in the same collection of the container that holds the part; -1 at top level.
    int ParentPart() const { return parentPart_; }
    void SetParentPart(int value) { parentPart_ = value; }

    // Header-backed properties: writing "" removes the header.
    virtual std::string ContentID() const;
    virtual void SetContentID(std::string_view value);
    virtual std::string ContentLocation() const;
    virtual void SetContentLocation(std::string_view value);
    std::string ContentDescription() const;
    void SetContentDescription(std::string_view value);

    virtual std::string HeaderContentType() const;
    virtual std::string HeaderContentTransfer() const;
    virtual void SetHeaderContentType(std::string_view value);
    virtual void SetHeaderContentTransfer(std::string_view value);
    // Whether the part is a text or an attachment.
    virtual TRkPartKind PartClassKind() const { return pkAttachment; }

    // The media type of a Content-Type value; for an empty value "text/plain" in a MIME
    // message ("message/rfc822" inside a multipart/digest container), else "".
    std::string MediaTypeOf(std::string_view contentTypeValue) const;

    // The message whose parts collection holds the part, or null.
    TRkMessage* OwnerMessage() const;

protected:
    explicit TRkMessagePart(TCollection* collection);
    void CopyHeaders(const TRkMessagePart& source);

private:
    std::string enclosingBoundary_;
    std::string contentTransfer_;
    std::string contentType_;
    std::string charSet_;
    std::unique_ptr<TRkHeaderList> extraHeaders_;
    std::unique_ptr<TRkHeaderList> headers_;
    int parentPart_ = -1;
};

// A text part: its lines in Body.
class TRkText : public TRkMessagePart {
public:
    explicit TRkText(TCollection* collection, const TStringList* lines = nullptr);
    std::string ClassName() const override { return "TRkText"; }

    // Copies Headers, ExtraHeaders and Body from another text part.
    void Assign(const TPersistent& source) override;

    TStringList& Body() { return body_; }
    const TStringList& Body() const { return body_; }
    void ReplaceBody(const TStringList& lines) { body_.Assign(lines); }

    // The Content-Type header up to the first ";" (not trimmed).
    std::string HeaderContentType() const override;
    // Writes 'value; CHARSET="<current charset>"'.
    void SetHeaderContentType(std::string_view value) override;
    // Writes '<current type>; CHARSET="value"'.
    virtual void SetHeaderCharSet(std::string_view value);
    TRkPartKind PartClassKind() const override { return pkText; }

private:
    TStringList body_;
};

// An attachment whose content lives outside the object.
class TRkAttachment : public TRkMessagePart {
public:
    std::string ClassName() const override { return "TRkAttachment"; }

    // Copies Headers, ExtraHeaders and DeclaredFileName from another attachment.
    void Assign(const TPersistent& source) override;

    // The attachment's file name without directory.
    const std::string& DeclaredFileName() const { return declaredFileName_; }
    void SetDeclaredFileName(std::string value) { declaredFileName_ = std::move(value); }

    // The Content-Disposition header up to the first ";" (not trimmed).
    virtual std::string ContentDisposition() const;
    virtual void SetContentDisposition(std::string_view value);
    // The name parameter of the Content-Type header.
    virtual std::string ContentTypeName() const;
    std::string HeaderContentType() const override;

    // Opens the content for reading / closes it again.
    virtual TStream& OpenContentForReading() = 0;
    virtual void CloseContentForReading() = 0;
    // Opens the storage for the decoded bytes / closes it when they are written.
    virtual TStream& BeginStoring() = 0;
    virtual void EndStoring() = 0;

    // Creates (or empties) the file path and copies the content into it.
    virtual void CopyContentToFile(const std::string& path);
    // Copies all of the content into stream.
    virtual void CopyContentToStream(TStream& stream);

protected:
    using TRkMessagePart::TRkMessagePart;

private:
    std::string declaredFileName_;
};

// An attachment kept in a file. Stored content goes to a new temporary file (created
// exclusively, mode 0600) that the part owns and deletes when it is destroyed.
class TRkAttachmentFile : public TRkAttachment {
public:
    // path: a file of the caller's that holds the content (never deleted by the part), or
    // "" for content that will be stored.
    TRkAttachmentFile(TCollection* collection, const std::string& path = "");
    ~TRkAttachmentFile() override;
    std::string ClassName() const override { return "TRkAttachmentFile"; }

    TStream& OpenContentForReading() override;
    void CloseContentForReading() override;
    // Creates a new temporary file in the message's AttachmentTempDirectory (the system's
    // temporary directory when that is empty) and returns it open for writing.
    TStream& BeginStoring() override;
    // Closes the file; Blocked tells whether it vanished meanwhile, which raises
    // ERkMessageCannotLoad when the message has ExceptionOnBlockedAttachments.
    void EndStoring() override;
    // Copies the file without overwriting path; raises "Error saving attachment.".
    void CopyContentToFile(const std::string& path) override;

    TStream* StorageStream() const { return storageStream_.get(); }
    const std::string& StoragePath() const { return storagePath_; }
    bool OwnsStorageFile() const { return ownsStorageFile_; }
    bool Blocked() const { return blocked_; }

private:
    void DeleteOwnedFile();

    std::unique_ptr<TFileStream> storageStream_;
    std::string storagePath_;
    bool ownsStorageFile_ = false;
    bool blocked_ = false;
};

// The parts of a message, owned by it.
class TRkMessageParts : public TOwnedCollection {
public:
    explicit TRkMessageParts(TPersistent* owner);
    std::string ClassName() const override { return "TRkMessageParts"; }

    TRkMessagePart* Items(int index) const;

    // The name of the encoder used for attachments when sending ("MIME" at first). Setting
    // an unregistered name raises "Message encoder not found: <name>" and changes nothing.
    const std::string& AttachmentEncoding() const { return attachmentEncoding_; }
    void SetAttachmentEncoding(const std::string& name);
    TRkMessageEncoderInfo* EncoderDescriptor() const { return encoderDescriptor_; }

    // Counts text parts, attachments and parts with a Content-ID (for sending).
    void CountParts();
    int TextPartCount() const { return textPartCount_; }
    int AttachmentCount() const { return attachmentCount_; }
    int RelatedPartCount() const { return relatedPartCount_; }

private:
    std::string attachmentEncoding_;
    TRkMessageEncoderInfo* encoderDescriptor_ = nullptr;
    int textPartCount_ = 0;
    int attachmentCount_ = 0;
    int relatedPartCount_ = 0;
};

}  // namespace rook
