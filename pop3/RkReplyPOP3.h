#pragma once
// POP3 replies: "+OK", "-ERR" or "+" (a SASL continuation), with the extended response code in
// square brackets that a server may put after "-ERR".
#include <array>
#include <string>

#include "core/RkReply.h"

namespace rook {

inline const std::array<std::string, 3> POP3ReplyCodes = {"+OK", "-ERR", "+"};
inline const std::array<std::string, 5> POP3EnhancedCodes = {"IN-USE", "LOGIN-DELAY", "SYS/PERM",
                                                             "SYS/TEMP", "AUTH"};

// What the extended response code of a refusal (RFC 2449 section 8, RFC 3206) says happened.
// A refusal without one, or with [AUTH], is rcNone or rcAuth: the server did not accept the
// credentials (or the command).
enum TRkPOP3ResponseCode {
    rcNone,        // no extended code
    rcAuth,        // [AUTH]: the credentials are wrong
    rcInUse,       // [IN-USE]: another session holds the mailbox; try again later
    rcLoginDelay,  // [LOGIN-DELAY]: logged in too soon after the last login
    rcSysTemp,     // [SYS/TEMP]: a passing fault of the server
    rcSysPerm,     // [SYS/PERM]: a lasting fault of the server
};

// The meaning of an extended code as a reply carries it ("[SYS/TEMP]", "[in-use/more]"); a
// code of none of the known kinds is rcNone.
TRkPOP3ResponseCode ResponseCodeOf(const std::string& enhancedCode);

// A refused POP3 command; the message is the server's text.
class ERkReplyPOP3Error : public ERkReplyError {
public:
    ERkReplyPOP3Error(std::string replyCode, const std::string& message, std::string command = "",
                      std::string enhancedCode = "")
        : ERkReplyError(message),
          replyCode_(std::move(replyCode)),
          command_(std::move(command)),
          enhancedCode_(std::move(enhancedCode)) {}
    const std::string& ReplyCode() const { return replyCode_; }
    // The extended response code this refusal carried, as sent (brackets included); empty when
    // it carried none.
    const std::string& EnhancedCode() const { return enhancedCode_; }
    TRkPOP3ResponseCode ResponseCode() const { return ResponseCodeOf(enhancedCode_); }
    // The command the server refused, as far as it can be kept: a command that carries a
    // credential (PASS, APOP, AUTH) by its name alone, a line that may be one (a SASL
    // response) not at all. Empty for a refusal that answered no command (the greeting).
    const std::string& Command() const { return command_; }

private:
    std::string replyCode_;
    std::string command_;
    std::string enhancedCode_;
};

RK_DECLARE_EXCEPTION(ERkPOP3ReplyException, ERkException);
RK_DECLARE_EXCEPTION(ERkPOP3ReplyInvalidEnhancedCode, ERkPOP3ReplyException);

// 1-based position of the blank or hyphen that ends the line's code (a leading "-" belongs to
// the code); one past the end of the line when nothing ends it.
int CodeEndPosition(const std::string& line);
// Index in POP3ReplyCodes of the line's code (any letter case), -1 when it is none of them.
int CodeIndexOf(const std::string& line);
// Blank text passes. Otherwise "[CODE]" or "[CODE/MORE]": strict wants one of
// POP3EnhancedCodes exactly; loose wants one as a prefix, in any letter case.
bool IsValidEnhancedCode(const std::string& text, bool strict);

class TRkReplyPOP3 : public TRkReply {
public:
    // A new reply has the code "+OK" and no text.
    explicit TRkReplyPOP3(TCollection* collection = nullptr);
    std::string ClassName() const override { return "TRkReplyPOP3"; }

    // Survives ClearReply: it changes only when a "-ERR" line carries a valid code or it is set.
    const std::string& EnhancedCode() const { return enhancedCode_; }
    // Upper-cases and brackets the value; an unknown code raises
    // ERkPOP3ReplyInvalidEnhancedCode "Invalid Enhanced Code: <value>".
    void SetEnhancedCode(const std::string& value);

    void CopyTo(TPersistent& destination) const override;
    bool IsValidCode(const std::string& code) const override;
    const TStringList& ToWireLines() override;
    // Never raises: a reply with no known code gets "-ERR".
    void FromWireLines(const TStringList& lines) override;
    // Whether the first line FromWireLines read began with a reply code; without one, Code
    // holds "-ERR" in its stead.
    bool CodeReceived() const { return codeReceived_; }
    // The extended code the reply FromWireLines read carried; empty when it had none
    // (EnhancedCode may still hold an older one).
    const std::string& ReceivedEnhancedCode() const { return receivedEnhancedCode_; }
    // Only a reply code followed directly by "-" continues a reply; a line that merely starts
    // with "-" ends it, so no reader waits for lines that are not coming.
    bool IsLastLine(const std::string& line) const override;
    // ERkReplyPOP3Error with the code and the text, each line followed by CR LF.
    [[noreturn]] void RaiseAsError() const override;
    // The same, recording command as the one refused (see ERkReplyPOP3Error::Command).
    [[noreturn]] void RaiseAsErrorOf(std::string command) const;

private:
    std::string TextOfLine(const std::string& line);

    std::string enhancedCode_;
    std::string receivedEnhancedCode_;
    bool codeReceived_ = false;
};

}  // namespace rook
