/*
 * Holds a server reply as a code with its lines of text and supplies the defaults that protocol
 * classes override. The public setters route a code through SetCode, which asks the virtual
 * IsValidCode and then empties the reply before storing, so text has to be set after the code.
 * Wire lines are built in one buffer that successive calls reuse.
 */
#include "core/RkReply.h"

#include "common/SysUtils.h"

namespace rook {

TRkReply::TRkReply(TCollection* collection) : TCollectionItem(collection) {}

void TRkReply::SetCode(const std::string& code) {
    if (code == code_) return;
    if (!IsValidCode(code))
        ERkException::RaiseError(FormatText("Reply Code is not valid: %s", {code}));
    ClearReply();
    code_ = code;
}

int TRkReply::CodeNumber() const { return TextToIntDefault(code_, 0); }

void TRkReply::SetCodeNumber(int value) { SetCode(IntToText(value)); }

void TRkReply::SetText(const TStringList& lines) { text_.Assign(lines); }

void TRkReply::CopyTo(TPersistent& destination) const {
    auto* reply = dynamic_cast<TRkReply*>(&destination);
    if (reply == nullptr) {
        // The qualified call bypasses the destination's own Assign override.
        destination.TPersistent::Assign(*this);
        return;
    }
    reply->ClearReply();
    reply->SetCode(code_);
    reply->SetText(text_);
}

// The source's virtual CopyTo does the copying, so a derived reply decides what is transferred.
void TRkReply::Assign(const TPersistent& source) {
    if (const auto* reply = dynamic_cast<const TRkReply*>(&source))
        reply->CopyTo(*this);
    else
        TCollectionItem::Assign(source);
}

std::string TRkReply::DisplayName() const {
    if (text_.Empty()) return code_;
    return code_ + " " + text_[0];
}

bool TRkReply::IsValidCode(const std::string&) const { return true; }

// Callers get the member itself, so the next call empties the list they still hold.
TStringList& TRkReply::EmptyWireBuffer() {
    wire_.Clear();
    return wire_;
}

const TStringList& TRkReply::ToWireLines() { return EmptyWireBuffer(); }

void TRkReply::ClearReply() {
    text_.Clear();
    code_.clear();
}

bool TRkReply::IsLastLine(const std::string&) const { return false; }

bool TRkReply::HasReply() const { return !code_.empty(); }

void TRkReply::SetCodeAndText(int code, std::string_view text) {
    SetCodeAndText(IntToText(code), text);
}

void TRkReply::SetCodeAndText(const std::string& code, std::string_view text) {
    SetCode(code);
    text_.SetText(text);
}

}  // namespace rook
