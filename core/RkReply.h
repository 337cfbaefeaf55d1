#pragma once
// The reply a server sends for one command: a code and lines of text. Each protocol's reply
// class knows how its wire lines look, when a reply is complete and what a refusal raises.
#include <string>
#include <string_view>

#include "common/Classes.h"
#include "common/RkException.h"

namespace rook {

RK_DECLARE_EXCEPTION(ERkReplyError, ERkException);

class TRkReply : public TCollectionItem {
public:
    // Replies normally live on their own (collection nullptr).
    explicit TRkReply(TCollection* collection = nullptr);
    ~TRkReply() override = default;

    std::string ClassName() const override { return "TRkReply"; }

    const std::string& Code() const { return code_; }
    // An unchanged code keeps the text; a different one empties it. A code the class does not
    // accept raises ERkException "Reply Code is not valid: %s" and changes nothing.
    void SetCode(const std::string& code);
    // The code as a decimal number, 0 when it is not one.
    int CodeNumber() const;
    void SetCodeNumber(int value);

    const TStringList& Text() const { return text_; }
    TStringList& Text() { return text_; }
    void SetText(const TStringList& lines);

    // Copies code and text into another reply; any other destination is refused.
    virtual void CopyTo(TPersistent& destination) const;
    void Assign(const TPersistent& source) override;
    std::string DisplayName() const override;

    virtual bool IsValidCode(const std::string& code) const;
    // The reply as the lines a server would send; the list is refilled on every call.
    virtual const TStringList& ToWireLines();
    // Replaces code and text by what the server's lines say.
    virtual void FromWireLines(const TStringList& lines) = 0;
    virtual void ClearReply();
    // Whether a line read from the wire completes the reply.
    virtual bool IsLastLine(const std::string& line) const;
    // Raises the exception that stands for this reply; its message is the text.
    [[noreturn]] virtual void RaiseAsError() const = 0;
    virtual bool HasReply() const;

    void SetCodeAndText(int code, std::string_view text);
    void SetCodeAndText(const std::string& code, std::string_view text);

protected:
    TStringList& EmptyWireBuffer();
    // Stores a code without validation or clearing, for parsers that know it is canonical.
    void StoreCode(const std::string& code) { code_ = code; }

private:
    std::string code_;
    TStringList text_;
    TStringList wire_;
};

}  // namespace rook
