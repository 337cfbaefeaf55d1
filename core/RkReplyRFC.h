#pragma once
// Replies with three-digit codes: '250-first' continues a reply, '250 last' ends it.
#include "core/RkReply.h"

namespace rook {

class ERkReplyRFCError : public ERkReplyError {
public:
    ERkReplyRFCError(int replyCode, const std::string& message)
        : ERkReplyError(message), replyCode_(replyCode) {}
    int ReplyCode() const { return replyCode_; }

private:
    int replyCode_;
};

class TRkReplyRFC : public TRkReply {
public:
    using TRkReply::TRkReply;
    std::string ClassName() const override { return "TRkReplyRFC"; }

    void CopyTo(TPersistent& destination) const override;
    // 100..999, or no code at all.
    bool IsValidCode(const std::string& code) const override;
    const TStringList& ToWireLines() override;
    // Raises "Reply Code is not valid: %s" when the first line has no valid code.
    void FromWireLines(const TStringList& lines) override;
    bool IsLastLine(const std::string& line) const override;
    // ERkReplyRFCError with the numeric code.
    [[noreturn]] void RaiseAsError() const override;
    bool HasReply() const override;
};

}  // namespace rook
