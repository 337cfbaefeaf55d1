#pragma once
// One Internet mail message: its raw header lines, the properties derived from them, the
// plain body lines and the collection of MIME parts. The reader appends the header lines
// to Headers and calls ApplyHeaders, then fills Body and Parts; a reset before each
// download empties everything (and so deletes the temporary files of attachments).
//
// TRkMIMEBoundary is the stack of multipart boundaries used while a body is split.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Classes.h"
#include "common/DateTime.h"
#include "core/RkComponent.h"
#include "message/RkCharsets.h"
#include "message/RkEMailAddress.h"
#include "message/RkHeaderList.h"
#include "message/RkMessageParts.h"

namespace rook {

enum TRkMessageEncoding { meDefault, meMIME, mePlainText };
enum TRkMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };

// Asked for the header charset settings before headers are generated for sending.
using TRkInitializeIsoEvent =
    std::function<void(TTransfer& VTransferHeader, char& VHeaderEncoding, std::string& VCharSet)>;

// What a body line is to one multipart boundary (RFC 2046 section 5.1.1).
enum class TRkDelimiterKind {
    None,   // not a delimiter line of that boundary
    Open,   // "--" boundary, then only blanks: the next part starts
    Close,  // "--" boundary "--", whatever follows: the multipart ends
};

// The delimiter kind of line for boundary, compared ignoring case; an empty boundary
// delimits nothing.
TRkDelimiterKind DelimiterKindOf(std::string_view line, std::string_view boundary);

// A body line that delimits a part of one of the multiparts being read.
struct TRkDelimiter {
    // How many multiparts lie inside the one whose boundary the line carries (0: the
    // innermost); -1 when the line is no delimiter.
    int Depth = -1;
    bool Close = false;
    explicit operator bool() const { return Depth >= 0; }
};

// Boundaries with the index of the part that opened them; the top is the innermost.
class TRkMIMEBoundary {
public:
    void PushBoundary(const std::string& boundary, int parentPart);
    // Removes the top; nothing happens when the stack is empty.
    void PopBoundary();
    // The top boundary, "" when empty.
    std::string TopBoundary() const;
    // The top parent part index, -1 when empty.
    int TopParentPart() const;
    int BoundaryCount() const { return static_cast<int>(entries_.size()); }
    void ClearBoundaries() { entries_.clear(); }

    // The delimiter that line is of any boundary on the stack, the innermost first: an
    // enclosing multipart's delimiter ends every part inside it (RFC 2046 section 5.1.2).
    TRkDelimiter FindDelimiter(std::string_view line) const;
    // Leaves the multiparts that a delimiter found here ends: those inside the one it
    // belongs to, and for a close delimiter that one as well.
    void PassDelimiter(const TRkDelimiter& delimiter);
    // The length of the longest delimiter line without padding ("--" boundary "--").
    std::size_t LongestDelimiter() const;

    // The boundary parameter of a Content-Type value: the text between double quotes, or
    // (unquoted) everything to the end of the value. "" when there is none.
    static std::string BoundaryOfContentType(std::string_view value);

private:
    struct TEntry {
        std::string boundary;
        int parentPart;
    };
    std::vector<TEntry> entries_;  // the back is the top
};

class TRkMessage : public TRkComponent {
public:
    explicit TRkMessage(TComponent* owner = nullptr);
    ~TRkMessage() override;
    std::string ClassName() const override { return "TRkMessage"; }

    // ---- properties ----
    // Read from and written to Parts' AttachmentEncoding.
    const std::string& AttachmentEncoding() const;
    void SetAttachmentEncoding(const std::string& value);
    TStringList& Body() { return *body_; }
    const TStringList& Body() const { return *body_; }
    void SetBody(const TStringList& value) { body_->Assign(value); }
    TRkEMailAddressList& BccList() { return *bccList_; }
    const TRkEMailAddressList& BccList() const { return *bccList_; }
    void SetBccList(const TRkEMailAddressList& value) { bccList_->Assign(value); }
    // Charset parameter of Content-Type, upper-cased.
    const std::string& CharSet() const { return charSet_; }
    void SetCharSet(std::string value) { charSet_ = std::move(value); }
    TRkEMailAddressList& CCList() { return *ccList_; }
    const TRkEMailAddressList& CCList() const { return *ccList_; }
    void SetCCList(const TRkEMailAddressList& value) { ccList_->Assign(value); }
    // Media type without parameters.
    const std::string& ContentType() const { return contentType_; }
    void SetContentType(std::string value) { contentType_ = std::move(value); }
    const std::string& ContentTransferEncoding() const { return contentTransferEncoding_; }
    void SetContentTransferEncoding(std::string value) {
        contentTransferEncoding_ = std::move(value);
    }
    const std::string& ContentDisposition() const { return contentDisposition_; }
    void SetContentDisposition(std::string value) { contentDisposition_ = std::move(value); }
    // Local date and time of the Date header; 0 means none.
    TDateTime Date() const { return date_; }
    void SetDate(TDateTime value) { date_ = value; }
    // Writing it also sets AttachmentEncoding: "MIME" for meMIME, "UUE" otherwise.
    TRkMessageEncoding Encoding() const { return encoding_; }
    void SetEncoding(TRkMessageEncoding value);
    TRkHeaderList& ExtraHeaders() { return *extraHeaders_; }
    const TRkHeaderList& ExtraHeaders() const { return *extraHeaders_; }
    void SetExtraHeaders(const TRkHeaderList& value) { extraHeaders_->Assign(value); }
    TRkEMailAddressList& FromList() { return *fromList_; }
    const TRkEMailAddressList& FromList() const { return *fromList_; }
    void SetFromList(const TRkEMailAddressList& value) { fromList_->Assign(value); }
    // The first item of FromList; reading it on an empty list adds an empty item first.
    TRkEMailAddressItem& From();
    void SetFrom(const TRkEMailAddressItem& value) { From().Assign(value); }
    TStringList& NewsGroups() { return *newsGroups_; }
    const TStringList& NewsGroups() const { return *newsGroups_; }
    void SetNewsGroups(const TStringList& value) { newsGroups_->Assign(value); }
    bool NoEncode() const { return noEncode_; }
    void SetNoEncode(bool value) { noEncode_ = value; }
    // The reader stores the body undecoded.
    bool NoDecode() const { return noDecode_; }
    void SetNoDecode(bool value) { noDecode_ = value; }
    const std::string& Organization() const { return organization_; }
    void SetOrganization(std::string value) { organization_ = std::move(value); }
    TRkMessagePriority Priority() const { return priority_; }
    void SetPriority(TRkMessagePriority value) { priority_ = value; }
    TRkEMailAddressItem& ReceiptRecipient() { return *receiptRecipient_; }
    const TRkEMailAddressItem& ReceiptRecipient() const { return *receiptRecipient_; }
    void SetReceiptRecipient(const TRkEMailAddressItem& value) { receiptRecipient_->Assign(value); }
    // The To addresses.
    TRkEMailAddressList& Recipients() { return *recipients_; }
    const TRkEMailAddressList& Recipients() const { return *recipients_; }
    void SetRecipients(const TRkEMailAddressList& value) { recipients_->Assign(value); }
    const std::string& References() const { return references_; }
    void SetReferences(std::string value) { references_ = std::move(value); }
    // Kept in angle brackets.
    std::string InReplyTo() const { return AngleBracketed(inReplyTo_); }
    void SetInReplyTo(std::string_view value) { inReplyTo_ = AngleBracketed(value); }
    TRkEMailAddressList& ReplyTo() { return *replyTo_; }
    const TRkEMailAddressList& ReplyTo() const { return *replyTo_; }
    void SetReplyTo(const TRkEMailAddressList& value) { replyTo_->Assign(value); }
    // The decoded Subject header.
    const std::string& Subject() const { return subject_; }
    void SetSubject(std::string value) { subject_ = std::move(value); }
    TRkEMailAddressItem& Sender() { return *sender_; }
    const TRkEMailAddressItem& Sender() const { return *sender_; }
    void SetSender(const TRkEMailAddressItem& value) { sender_->Assign(value); }
    // True exactly when Date is 0; writing true clears Date, writing false sets it to now.
    bool UseNowForDate() const { return date_ == 0; }
    void SetUseNowForDate(bool value);
    const TRkHeaderList& LastGeneratedHeaders() const { return *lastGeneratedHeaders_; }
    bool ConvertPreamble() const { return convertPreamble_; }
    void SetConvertPreamble(bool value) { convertPreamble_ = value; }
    bool ExceptionOnBlockedAttachments() const { return exceptionOnBlockedAttachments_; }
    void SetExceptionOnBlockedAttachments(bool value) { exceptionOnBlockedAttachments_ = value; }
    // Directory for attachment files, kept without a trailing '/'; "" means the system's.
    const std::string& AttachmentTempDirectory() const { return attachmentTempDirectory_; }
    void SetAttachmentTempDirectory(const std::string& value);
    // Where an attachment file goes that outgrows AttachmentTempDirectory (a small
    // in-memory directory); "" keeps every file where it was made.
    const std::string& AttachmentOverflowDirectory() const { return attachmentOverflowDirectory_; }
    void SetAttachmentOverflowDirectory(const std::string& value) {
        attachmentOverflowDirectory_ = value;
    }

    TRkInitializeIsoEvent OnInitializeISO;
    TRkCreateAttachmentEvent OnCreateAttachment;

    // ---- fields used by the reader and the parts ----
    // The raw header lines as read.
    TRkHeaderList& Headers() { return *headers_; }
    const TRkHeaderList& Headers() const { return *headers_; }
    TRkMessageParts& Parts() { return *parts_; }
    const TRkMessageParts& Parts() const { return *parts_; }
    TRkMIMEBoundary& BoundaryStack() { return *boundaryStack_; }
    const TRkMIMEBoundary& BoundaryStack() const { return *boundaryStack_; }
    const std::string& MessageId() const { return messageId_; }
    void SetMessageId(std::string value) { messageId_ = std::move(value); }
    bool BodyIsSinglePart() const { return bodyIsSinglePart_; }
    void SetBodyIsSinglePart(bool value) { bodyIsSinglePart_ = value; }
    // The first body line when the header block ended at a line that is no header field
    // rather than at an empty line: the reader of the header keeps it here for the reader
    // of the body. "" when there is none.
    const std::string& PendingBodyLine() const { return pendingBodyLine_; }
    void SetPendingBodyLine(std::string value) { pendingBodyLine_ = std::move(value); }
    // The first content error met while the message was read (a part that could not be
    // decoded or stored, a line or header past its cap, a header value that could not be
    // applied, a part cut off by the end of the message); "" when it was read cleanly. The
    // reader went on past it to the end of the message.
    const std::string& ContentError() const { return contentError_; }
    // Keeps error as ContentError unless one was kept before.
    void NoteContentError(const std::string& error) {
        if (contentError_.empty()) contentError_ = error;
    }

    // ---- operations ----
    // Fires OnInitializeISO when set.
    virtual void AskIsoSettings(TTransfer& VTransferHeader, char& VHeaderEncoding,
                                std::string& VCharSet);
    // ResetHeaderFields, then ResetBody.
    virtual void ResetMessage();
    // The attachment object for a part with these 'Name=Value' header lines: the one
    // OnCreateAttachment supplies, else a new TRkAttachmentFile in Parts.
    virtual TRkAttachment* CreateAttachment(const TStringList& headers);

    // Fills the derived properties from Headers. A malformed address header keeps the
    // addresses that could be read; the time-zone error of the Date passes out.
    void ApplyHeaders();
    void ResetHeaderFields();
    // Destroys the parts (deleting their temporary files) and clears Body.
    void ResetBody();

    // id with "<" in front and ">" at the end where missing; "" stays "".
    static std::string AngleBracketed(std::string_view id);
    // The charset parameter of a Content-Type value, upper-cased; "" when absent.
    static std::string CharSetParameter(std::string_view contentType);
    // From a Priority or X-Priority value: "urgent", "non-urgent"/"non-priority", or a
    // number 1 (highest) to 5 (lowest); anything else is mpNormal.
    static TRkMessagePriority PriorityFromText(std::string_view value);

private:
    std::unique_ptr<TStringList> body_;
    std::unique_ptr<TRkEMailAddressList> recipients_;
    std::unique_ptr<TRkEMailAddressList> bccList_;
    std::unique_ptr<TRkEMailAddressList> ccList_;
    std::unique_ptr<TRkMessageParts> parts_;
    std::unique_ptr<TStringList> newsGroups_;
    std::unique_ptr<TRkHeaderList> headers_;
    std::unique_ptr<TRkEMailAddressList> fromList_;
    std::unique_ptr<TRkEMailAddressList> replyTo_;
    std::unique_ptr<TRkEMailAddressItem> sender_;
    std::unique_ptr<TRkHeaderList> extraHeaders_;
    std::unique_ptr<TRkEMailAddressItem> receiptRecipient_;
    std::unique_ptr<TRkMIMEBoundary> boundaryStack_;
    std::unique_ptr<TRkHeaderList> lastGeneratedHeaders_;

    std::string charSet_;
    std::string contentType_;
    std::string contentTransferEncoding_;
    std::string contentDisposition_;
    TDateTime date_ = 0;
    TRkMessageEncoding encoding_ = meDefault;
    bool noEncode_ = false;
    bool noDecode_ = false;
    std::string organization_;
    TRkMessagePriority priority_ = mpNormal;
    std::string references_;
    std::string inReplyTo_;
    std::string subject_;
    bool convertPreamble_ = true;
    bool exceptionOnBlockedAttachments_ = false;
    std::string attachmentTempDirectory_;
    std::string attachmentOverflowDirectory_;
    std::string messageId_;
    bool bodyIsSinglePart_ = false;
    std::string pendingBodyLine_;
    std::string contentError_;
};

}  // namespace rook
