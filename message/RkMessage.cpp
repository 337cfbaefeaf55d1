/*
 * Turns the raw header lines of a mail message into typed properties and tracks which multiparts a
 * body line ends. ApplyHeaders reads headers_ into the fields and pushes the message's own
 * boundary; FindDelimiter then tests body lines against the boundary stack, and PassDelimiter
 * drops the multiparts that a found line ends. A delimiter's Depth counts from the top of the
 * stack, so it must be passed on before anything is pushed or popped. ApplyHeaders adds to that
 * stack rather than replacing it, so ResetHeaderFields has to run before the next message is read.
 */
#include "message/RkMessage.h"

#include <algorithm>

#include "common/RkGlobal.h"
#include "message/RkCoderHeader.h"
#include "message/RkGlobalProtocols.h"

namespace rook {

namespace {

// Address headers come from anyone: a malformed one keeps what could be read rather than
// stopping the message from being read. Encoded words are decoded in the display names
// only, after parsing, so that no address ever comes from decoded text.
void ParseDecodedAddressList(TRkEMailAddressList& list, std::string_view value) {
    list.ParseAddressListLeniently(value);
    list.DecodeDisplayNames();
}

}  // namespace

// ---- TRkMIMEBoundary -----------------------------------------------------------------------

TRkDelimiterKind DelimiterKindOf(std::string_view line, std::string_view boundary) {
    if (boundary.empty() || line.size() < boundary.size() + 2 || !line.starts_with("--") ||
        !SameTextNoCase(line.substr(2, boundary.size()), boundary)) {
        return TRkDelimiterKind::None;
    }
    // What follows decides: for boundary "b", the line "--b2" leaves "2" and is no delimiter, so
    // one boundary may be the start of another.
    const std::string_view rest = line.substr(boundary.size() + 2);
    // Senders put text after a close delimiter ("--b-->", "--b--junk"); it still closes.
    if (rest.starts_with("--")) return TRkDelimiterKind::Close;
    // Only the blanks a transport may add may follow an open delimiter.
    return rest.find_first_not_of(" \t") == std::string_view::npos ? TRkDelimiterKind::Open
                                                                   : TRkDelimiterKind::None;
}

void TRkMIMEBoundary::PushBoundary(const std::string& boundary, int parentPart) {
    entries_.push_back({boundary, parentPart});
}

void TRkMIMEBoundary::PopBoundary() {
    if (!entries_.empty()) entries_.pop_back();
}

std::string TRkMIMEBoundary::TopBoundary() const {
    return entries_.empty() ? std::string() : entries_.back().boundary;
}

int TRkMIMEBoundary::TopParentPart() const {
    // -1 also stands for the message's own boundary, pushed by ApplyHeaders, so BoundaryCount is
    // what tells an empty stack.
    return entries_.empty() ? -1 : entries_.back().parentPart;
}

TRkDelimiter TRkMIMEBoundary::FindDelimiter(std::string_view line) const {
    if (!line.starts_with("--")) return {};
    const int count = BoundaryCount();
    // Depth 0 is the back of entries_: with three entries, depth 1 is entries_[1] and depth 2 is
    // entries_[0]. If two multiparts share a boundary, the inner one wins.
    for (int depth = 0; depth < count; ++depth) {
        const std::string& boundary =
            entries_[static_cast<std::size_t>(count - 1 - depth)].boundary;
        const TRkDelimiterKind kind = DelimiterKindOf(line, boundary);
        if (kind != TRkDelimiterKind::None) return {depth, kind == TRkDelimiterKind::Close};
    }
    return {};
}

void TRkMIMEBoundary::PassDelimiter(const TRkDelimiter& delimiter) {
    if (!delimiter) return;
    // With three entries, an open delimiter at depth 1 removes one and a close delimiter at depth
    // 1 removes two. The minimum keeps the subtraction below from wrapping if the stack has shrunk
    // since the delimiter was found.
    const std::size_t leave = std::min(
        entries_.size(), static_cast<std::size_t>(delimiter.Depth + (delimiter.Close ? 1 : 0)));
    entries_.resize(entries_.size() - leave);
}

std::size_t TRkMIMEBoundary::LongestDelimiter() const {
    std::size_t longest = 0;
    for (const TEntry& entry : entries_) longest = std::max(longest, entry.boundary.size());
    // Four for the two pairs of dashes; an empty stack gives just 4.
    return longest + 4;
}

std::string TRkMIMEBoundary::BoundaryOfContentType(std::string_view value) {
    // The parameter reader takes off quotes and escapes; without quotes the boundary ends at the
    // first ";" or blank.
    return HeaderParameterValue(value, "boundary");
}

// ---- TRkMessage ----------------------------------------------------------------------------

TRkMessage::TRkMessage(TComponent* owner)
    : TRkComponent(owner),
      body_(std::make_unique<TStringList>()),
      recipients_(std::make_unique<TRkEMailAddressList>(this)),
      bccList_(std::make_unique<TRkEMailAddressList>(this)),
      ccList_(std::make_unique<TRkEMailAddressList>(this)),
      parts_(std::make_unique<TRkMessageParts>(this)),
      newsGroups_(std::make_unique<TStringList>()),
      headers_(std::make_unique<TRkHeaderList>()),
      fromList_(std::make_unique<TRkEMailAddressList>(this)),
      replyTo_(std::make_unique<TRkEMailAddressList>(this)),
      sender_(std::make_unique<TRkEMailAddressItem>()),
      extraHeaders_(std::make_unique<TRkHeaderList>()),
      receiptRecipient_(std::make_unique<TRkEMailAddressItem>()),
      boundaryStack_(std::make_unique<TRkMIMEBoundary>()),
      lastGeneratedHeaders_(std::make_unique<TRkHeaderList>()) {
    noDecode_ = false;
    // In a constructor this virtual call runs TRkMessage's own version, never an override. It
    // needs the objects created above.
    ResetMessage();
    // The reset sets encoding_ alone; this also sets the attachment encoding, "UUE" for meDefault.
    SetEncoding(meDefault);
}

// The parts go first: their attachment files are deleted while the message still exists.
TRkMessage::~TRkMessage() { parts_.reset(); }

const std::string& TRkMessage::AttachmentEncoding() const { return parts_->AttachmentEncoding(); }

void TRkMessage::SetAttachmentEncoding(const std::string& value) {
    parts_->SetAttachmentEncoding(value);
}

void TRkMessage::SetEncoding(TRkMessageEncoding value) {
    encoding_ = value;
    SetAttachmentEncoding(value == meMIME ? "MIME" : "UUE");
}

TRkEMailAddressItem& TRkMessage::From() {
    // Keeps Items(0) valid: an empty list gets its first item, which then stays in FromList.
    if (fromList_->Count() == 0) fromList_->Add();
    return *fromList_->Items(0);
}

void TRkMessage::SetUseNowForDate(bool value) {
    // Writing false when a date is already set must keep that date rather than replace it with the
    // current time.
    if (value == UseNowForDate()) return;
    date_ = value ? 0 : Now();
}

void TRkMessage::SetAttachmentTempDirectory(const std::string& value) {
    if (value == attachmentTempDirectory_) return;
    std::string directory = value;
    if (!directory.empty() && directory.back() == '/') directory.pop_back();
    attachmentTempDirectory_ = std::move(directory);
}

void TRkMessage::AskIsoSettings(TTransfer& VTransferHeader, char& VHeaderEncoding,
                                std::string& VCharSet) {
    if (OnInitializeISO) OnInitializeISO(VTransferHeader, VHeaderEncoding, VCharSet);
}

void TRkMessage::ResetMessage() {
    ResetHeaderFields();
    ResetBody();
}

void TRkMessage::ResetHeaderFields() {
    ccList_->Clear();
    bccList_->Clear();
    fromList_->Clear();
    replyTo_->Clear();
    recipients_->Clear();
    newsGroups_->Clear();
    date_ = 0;
    organization_.clear();
    references_.clear();
    subject_.clear();
    contentType_.clear();
    charSet_.clear();
    contentTransferEncoding_.clear();
    contentDisposition_.clear();
    messageId_.clear();
    priority_ = mpNormal;
    receiptRecipient_->SetText("");
    sender_->SetText("");
    headers_->Clear();
    extraHeaders_->Clear();
    lastGeneratedHeaders_->Clear();
    // A boundary left from the last message would still match lines of the next one.
    boundaryStack_->ClearBoundaries();
    encoding_ = meDefault;
    convertPreamble_ = true;
    bodyIsSinglePart_ = false;
    pendingBodyLine_.clear();
    // NoteContentError keeps only the first error, so an old one would hide those of the next
    // message.
    contentError_.clear();
}

void TRkMessage::ResetBody() {
    parts_->Clear();
    body_->Clear();
}

TRkAttachment* TRkMessage::CreateAttachment(const TStringList& headers) {
    TRkAttachment* attachment = nullptr;
    if (OnCreateAttachment) {
        OnCreateAttachment(this, headers, attachment);
        // The handler's object must already belong to this message's Parts; one from another
        // collection raises. A null result is no error: the default attachment is made below.
        ERkException::RaiseIfTrue(attachment != nullptr && attachment->Collection() != parts_.get(),
                                  RSMessageForeignAttachment);
    }
    if (attachment == nullptr) attachment = new TRkAttachmentFile(parts_.get(), "");
    return attachment;
}

void TRkMessage::ApplyHeaders() {
    const TRkHeaderList& h = *headers_;
    const std::string contentType = h.HeaderValue("Content-Type");
    // A copy is cut, because the charset and the boundary are read from the whole value below.
    // "text/html; charset=x" gives "text/html".
    std::string mediaType = contentType;
    mediaType = TrimText(CutToken(mediaType, ";"));
    contentType_ = mediaType.empty() ? "text/plain" : mediaType;
    charSet_ = CharSetParameter(contentType);
    contentTransferEncoding_ = h.HeaderValue("Content-Transfer-Encoding");
    contentDisposition_ = h.HeaderValue("Content-Disposition");
    subject_ = DecodeEncodedWords(h.HeaderValue("Subject"));
    ParseDecodedAddressList(*fromList_, h.HeaderValue("From"));
    messageId_ = AngleBracketed(h.HeaderValue("Message-Id"));
    SplitCommaList(*newsGroups_, h.HeaderValue("Newsgroups"));
    ParseDecodedAddressList(*recipients_, h.HeaderValue("To"));
    ParseDecodedAddressList(*ccList_, h.HeaderValue("Cc"));
    ParseDecodedAddressList(*bccList_, h.HeaderValue("Bcc"));
    organization_ = h.HeaderValue("Organization");
    receiptRecipient_->SetTextLeniently(h.HeaderValue("Disposition-Notification-To"));
    // Also reached when the first header is there but gave no text.
    if (receiptRecipient_->Text().empty()) {
        receiptRecipient_->SetTextLeniently(h.HeaderValue("Return-Receipt-To"));
    }
    references_ = h.HeaderValue("References");
    replyTo_->ParseAddressListLeniently(h.HeaderValue("Reply-To"));
    date_ = MessageDateToLocal(h.HeaderValue("Date"));
    sender_->SetTextLeniently(h.HeaderValue("Sender"));
    const std::string priority = h.HeaderValue("Priority");
    priority_ = PriorityFromText(priority.empty() ? h.HeaderValue("X-Priority") : priority);
    const std::string boundary = TRkMIMEBoundary::BoundaryOfContentType(contentType);
    // -1: the message itself, not a part, opens this multipart.
    if (!boundary.empty()) boundaryStack_->PushBoundary(boundary, -1);
    // Any non-empty MIME-Version counts, whatever its number.
    SetEncoding(h.HeaderValue("MIME-Version").empty() ? mePlainText : meMIME);
}

std::string TRkMessage::AngleBracketed(std::string_view id) {
    if (id.empty()) return "";
    std::string result(id);
    if (result.front() != '<') result.insert(0, "<");
    if (result.back() != '>') result += '>';
    return result;
}

std::string TRkMessage::CharSetParameter(std::string_view contentType) {
    return UpperCaseText(HeaderParameterValue(contentType, "charset"));
}

TRkMessagePriority TRkMessage::PriorityFromText(std::string_view value) {
    const std::string lower = LowerCaseText(value);
    // "non-urgent" contains "urgent": it is looked for first.
    if (lower.find("non-urgent") != std::string::npos ||
        lower.find("non-priority") != std::string::npos) {
        return mpLow;
    }
    if (lower.find("urgent") != std::string::npos) return mpHigh;
    std::string rest = TrimText(value);
    // Only the text before the first space is read: "1 (Highest)" gives 1. Text that is no number
    // gives 3, which is normal.
    const std::int32_t number = TextToIntDefault(TrimText(CutToken(rest, " ")), 3);
    // Numbers outside 1..5 carry no meaning: they read as normal.
    if (number < 1 || number > 5) return mpNormal;
    // 1 becomes 0, mpHighest, and 5 becomes 4, mpLowest: the order of the enum's values must match
    // the header numbers.
    return static_cast<TRkMessagePriority>(number - 1);
}

}  // namespace rook
