#include "message/RkMessageParts.h"

#include <typeinfo>

#include "common/RkGlobal.h"
#include "common/RkScopeExit.h"
#include "message/RkGlobalProtocols.h"
#include "message/RkMessage.h"

namespace rook {

namespace {

const std::string ContentTypeHeader = "Content-Type";
const std::string ContentTransferHeader = "Content-Transfer-Encoding";
const std::string ContentIDHeader = "Content-ID";
const std::string ContentLocationHeader = "Content-Location";
const std::string ContentDescriptionHeader = "Content-Description";
const std::string ContentDispositionHeader = "Content-Disposition";

std::string UpToSemicolon(std::string value) { return CutToken(value, ";"); }

}  // namespace

std::string HeaderParameter(std::string_view headerValue, std::string_view parameterWithEquals) {
    std::string_view name = parameterWithEquals;
    if (name.ends_with('=')) name.remove_suffix(1);
    return HeaderParameterValue(headerValue, name);
}

std::string CharSetOfHeader(std::string_view headerValue) {
    return HeaderParameter(headerValue, "CHARSET=");
}

// ---- TRkMessagePart ------------------------------------------------------------------------

TRkMessagePart::TRkMessagePart(TCollection* collection)
    : TCollectionItem(collection),
      extraHeaders_(std::make_unique<TRkHeaderList>()),
      headers_(std::make_unique<TRkHeaderList>()) {}

TRkMessagePart::~TRkMessagePart() = default;

void TRkMessagePart::CopyHeaders(const TRkMessagePart& source) {
    headers_->Assign(source.Headers());
    extraHeaders_->Assign(source.ExtraHeaders());
}

void TRkMessagePart::Assign(const TPersistent& source) {
    const auto* part = dynamic_cast<const TRkMessagePart*>(&source);
    if (part != nullptr && typeid(*part) == typeid(*this)) {
        CopyHeaders(*part);
        return;
    }
    TCollectionItem::Assign(source);
}

std::string TRkMessagePart::ContentID() const { return headers_->HeaderValue(ContentIDHeader); }

void TRkMessagePart::SetContentID(std::string_view value) {
    headers_->SetHeaderValue(ContentIDHeader, value);
}

std::string TRkMessagePart::ContentLocation() const {
    return headers_->HeaderValue(ContentLocationHeader);
}

void TRkMessagePart::SetContentLocation(std::string_view value) {
    headers_->SetHeaderValue(ContentLocationHeader, value);
}

std::string TRkMessagePart::ContentDescription() const {
    return headers_->HeaderValue(ContentDescriptionHeader);
}

void TRkMessagePart::SetContentDescription(std::string_view value) {
    headers_->SetHeaderValue(ContentDescriptionHeader, value);
}

std::string TRkMessagePart::HeaderContentType() const {
    return headers_->HeaderValue(ContentTypeHeader);
}

std::string TRkMessagePart::HeaderContentTransfer() const {
    return headers_->HeaderValue(ContentTransferHeader);
}

void TRkMessagePart::SetHeaderContentType(std::string_view value) {
    headers_->SetHeaderValue(ContentTypeHeader, value);
}

void TRkMessagePart::SetHeaderContentTransfer(std::string_view value) {
    headers_->SetHeaderValue(ContentTransferHeader, value);
}

TRkMessage* TRkMessagePart::OwnerMessage() const {
    const auto* parts = dynamic_cast<const TRkMessageParts*>(Collection());
    return parts != nullptr ? dynamic_cast<TRkMessage*>(parts->Owner()) : nullptr;
}

std::string TRkMessagePart::MediaTypeOf(std::string_view contentTypeValue) const {
    if (!contentTypeValue.empty()) return TrimText(UpToSemicolon(std::string(contentTypeValue)));
    const TRkMessage* message = OwnerMessage();
    if (message == nullptr || message->Encoding() != meMIME) return "";
    if (parentPart_ >= 0 && parentPart_ < message->Parts().Count()) {
        const std::string parentType = LowerCaseText(
            message->Parts().Items(parentPart_)->Headers().HeaderValue(ContentTypeHeader));
        if (parentType.find("multipart/digest") != std::string::npos) return "message/rfc822";
    }
    return "text/plain";
}

// ---- TRkText -------------------------------------------------------------------------------

TRkText::TRkText(TCollection* collection, const TStringList* lines) : TRkMessagePart(collection) {
    if (lines != nullptr) body_.Assign(*lines);
}

void TRkText::Assign(const TPersistent& source) {
    if (const auto* text = dynamic_cast<const TRkText*>(&source)) {
        CopyHeaders(*text);
        body_.Assign(text->Body());
        return;
    }
    TRkMessagePart::Assign(source);
}

std::string TRkText::HeaderContentType() const {
    return UpToSemicolon(Headers().HeaderValue(ContentTypeHeader));
}

void TRkText::SetHeaderContentType(std::string_view value) {
    const std::string charSet = CharSetOfHeader(Headers().HeaderValue(ContentTypeHeader));
    Headers().SetHeaderValue(ContentTypeHeader, FormatText("%s; CHARSET=\"%s\"", {value, charSet}));
}

void TRkText::SetHeaderCharSet(std::string_view value) {
    Headers().SetHeaderValue(ContentTypeHeader,
                             FormatText("%s; CHARSET=\"%s\"", {HeaderContentType(), value}));
}

// ---- TRkAttachment -------------------------------------------------------------------------

void TRkAttachment::Assign(const TPersistent& source) {
    if (const auto* attachment = dynamic_cast<const TRkAttachment*>(&source)) {
        CopyHeaders(*attachment);
        declaredFileName_ = attachment->DeclaredFileName();
        return;
    }
    TRkMessagePart::Assign(source);
}

std::string TRkAttachment::ContentDisposition() const {
    return UpToSemicolon(Headers().HeaderValue(ContentDispositionHeader));
}

void TRkAttachment::SetContentDisposition(std::string_view value) {
    Headers().SetHeaderValue(ContentDispositionHeader, value);
}

std::string TRkAttachment::ContentTypeName() const {
    return FileNameParameter(Headers().HeaderValue(ContentTypeHeader), "name");
}

std::string TRkAttachment::HeaderContentType() const {
    return UpToSemicolon(Headers().HeaderValue(ContentTypeHeader));
}

void TRkAttachment::CopyContentToFile(const std::string& path) {
    TFileStream file(path, fmCreate);
    CopyContentToStream(file);
}

void TRkAttachment::CopyContentToStream(TStream& stream) {
    TStream& content = OpenContentForReading();
    const TRkScopeExit close([this] { CloseContentForReading(); });
    content.SetPosition(0);
    stream.CopyFrom(content, 0);
}

// ---- TRkAttachmentFile ---------------------------------------------------------------------

TRkAttachmentFile::TRkAttachmentFile(TCollection* collection, const std::string& path)
    : TRkAttachment(collection), storagePath_(path) {
    SetDeclaredFileName(ExtractFileName(path));
}

TRkAttachmentFile::~TRkAttachmentFile() {
    storageStream_.reset();
    DeleteOwnedFile();
}

void TRkAttachmentFile::DeleteOwnedFile() {
    if (ownsStorageFile_) DeleteFile(storagePath_);
    ownsStorageFile_ = false;
}

TStream& TRkAttachmentFile::OpenContentForReading() {
    storageStream_ = std::make_unique<TReadFileExclusiveStream>(storagePath_);
    return *storageStream_;
}

void TRkAttachmentFile::CloseContentForReading() { storageStream_.reset(); }

TStream& TRkAttachmentFile::BeginStoring() {
    const TRkMessage* message = OwnerMessage();
    auto stream = message != nullptr ? CreateTempFile(message->AttachmentTempDirectory(),
                                                      message->AttachmentOverflowDirectory())
                                     : CreateTempFile("");
    // Storing again replaces the content: the earlier temporary file goes.
    storageStream_.reset();
    DeleteOwnedFile();
    storagePath_ = stream->FileName();
    storageStream_ = std::move(stream);
    ownsStorageFile_ = true;
    return *storageStream_;
}

void TRkAttachmentFile::EndStoring() {
    if (storageStream_) storagePath_ = storageStream_->FileName();  // it may have moved
    storageStream_.reset();
    blocked_ = !FileExists(storagePath_);
    const TRkMessage* message = OwnerMessage();
    if (blocked_ && message != nullptr && message->ExceptionOnBlockedAttachments()) {
        ERkMessageCannotLoad::RaiseError(FormatText(RSMessageAttachmentBlocked, {storagePath_}));
    }
}

void TRkAttachmentFile::CopyContentToFile(const std::string& path) {
    ERkException::RaiseIfFalse(CopyFileNoOverwrite(storagePath_, path),
                               RSMessageErrorSavingAttachment);
}

// ---- TRkMessageParts -----------------------------------------------------------------------

TRkMessageParts::TRkMessageParts(TPersistent* owner)
    : TOwnedCollection(owner, [](TCollection*) -> TCollectionItem* {
          ERkCanNotCreateMessagePart::RaiseError(RSMessagePartCreate);
      }) {
    SetAttachmentEncoding("MIME");
}

TRkMessagePart* TRkMessageParts::Items(int index) const {
    return static_cast<TRkMessagePart*>(TOwnedCollection::Items(index));
}

void TRkMessageParts::SetAttachmentEncoding(const std::string& name) {
    encoderDescriptor_ = &TRkMessageEncoderList::EncoderByName(name);
    attachmentEncoding_ = name;
}

void TRkMessageParts::CountParts() {
    textPartCount_ = 0;
    attachmentCount_ = 0;
    relatedPartCount_ = 0;
    for (int i = 0; i < Count(); ++i) {
        const TRkMessagePart* part = Items(i);
        if (part->PartClassKind() == pkText) {
            ++textPartCount_;
        } else {
            ++attachmentCount_;
        }
        if (!part->ContentID().empty()) ++relatedPartCount_;
    }
}

}  // namespace rook
