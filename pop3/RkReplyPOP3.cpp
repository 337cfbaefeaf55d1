#include "pop3/RkReplyPOP3.h"

#include "common/RkGlobal.h"
#include "common/SysUtils.h"

namespace rook {

namespace {

const std::string ErrCode = "-ERR";

bool IsBlank(const std::string& text) { return TrimText(text).empty(); }

}  // namespace

int CodeEndPosition(const std::string& line) {
    const std::size_t start = !line.empty() && line[0] == '-' ? 1 : 0;
    const std::size_t end = line.find_first_of(" -", start);
    return static_cast<int>(end == std::string::npos ? line.size() : end) + 1;
}

namespace {

// The index in POP3ReplyCodes of the whole of code, -1 when it is none of them.
int IndexOfReplyCode(const std::string& code) {
    for (std::size_t i = 0; i < POP3ReplyCodes.size(); ++i)
        if (SameTextNoCase(code, POP3ReplyCodes[i])) return static_cast<int>(i);
    return -1;
}

}  // namespace

int CodeIndexOf(const std::string& line) {
    return IndexOfReplyCode(line.substr(0, static_cast<std::size_t>(CodeEndPosition(line) - 1)));
}

bool IsValidEnhancedCode(const std::string& text, bool strict) {
    if (IsBlank(text)) return true;
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
    const std::string inner = text.substr(1, text.find(']') - 1);
    for (const std::string& known : POP3EnhancedCodes) {
        if (strict ? inner == known : StartsWithText(UpperCaseText(inner), known)) return true;
    }
    return false;
}

TRkReplyPOP3::TRkReplyPOP3(TCollection* collection) : TRkReply(collection) {
    StoreCode(POP3ReplyCodes[0]);
}

void TRkReplyPOP3::SetEnhancedCode(const std::string& value) {
    if (value.empty()) {
        enhancedCode_.clear();
        return;
    }
    std::string code = UpperCaseText(value);
    if (code.front() != '[') code.insert(0, "[");
    if (code.back() != ']') code += ']';
    if (!IsValidEnhancedCode(code, true))
        ERkPOP3ReplyInvalidEnhancedCode::RaiseError("Invalid Enhanced Code: " + value);
    enhancedCode_ = code;
}

void TRkReplyPOP3::CopyTo(TPersistent& destination) const {
    auto* reply = dynamic_cast<TRkReplyPOP3*>(&destination);
    if (reply == nullptr) {
        TRkReply::CopyTo(destination);
        return;
    }
    reply->SetCode(Code());
    reply->enhancedCode_ = enhancedCode_;
    reply->SetText(Text());
}

bool TRkReplyPOP3::IsValidCode(const std::string& code) const {
    return IsBlank(code) || IndexOfReplyCode(code) >= 0;
}

const TStringList& TRkReplyPOP3::ToWireLines() {
    TStringList& wire = EmptyWireBuffer();
    if (Code().empty()) {
        wire.AddStrings(Text());
        return wire;
    }
    if (Text().Empty()) {
        wire.Add(Code());
        return wire;
    }
    const std::string enhanced =
        Code() == ErrCode && !enhancedCode_.empty() ? enhancedCode_ + " " : std::string();
    const int last = Text().Count() - 1;
    for (int i = 0; i <= last; ++i)
        wire.Add(Code() + (i < last ? "-" : " ") + enhanced + Text()[i]);
    return wire;
}

// The text after the code and its separator; an extended code after "-ERR" is taken out.
std::string TRkReplyPOP3::TextOfLine(const std::string& line) {
    const auto end = static_cast<std::size_t>(CodeEndPosition(line));
    std::string text = end < line.size() ? line.substr(end) : std::string();
    if (Code() == ErrCode) {
        const std::string word = text.substr(0, text.find(' '));
        if (IsValidEnhancedCode(word, false)) {
            text.erase(0, std::min(text.size(), word.size() + 1));
            enhancedCode_ = word;
            if (!word.empty() && receivedEnhancedCode_.empty()) receivedEnhancedCode_ = word;
        }
    }
    return text;
}

void TRkReplyPOP3::FromWireLines(const TStringList& lines) {
    ClearReply();
    codeReceived_ = false;
    receivedEnhancedCode_.clear();
    if (lines.Empty()) return;
    const int index = CodeIndexOf(lines[0]);
    codeReceived_ = index >= 0;
    if (index >= 0) StoreCode(POP3ReplyCodes[static_cast<std::size_t>(index)]);
    bool known = index >= 0;
    for (const std::string& line : lines) {
        known = known || CodeIndexOf(line) >= 0;
        Text().Add(TextOfLine(line));
    }
    // Stored directly: the setter would empty the text just read.
    if (!known) StoreCode(ErrCode);
}

bool TRkReplyPOP3::IsLastLine(const std::string& line) const {
    const auto end = static_cast<std::size_t>(CodeEndPosition(line));
    return end > line.size() || line[end - 1] != '-' || CodeIndexOf(line) < 0;
}

void TRkReplyPOP3::RaiseAsError() const { RaiseAsErrorOf(""); }

void TRkReplyPOP3::RaiseAsErrorOf(std::string command) const {
    throw ERkReplyPOP3Error(Code(), Text().Text(), std::move(command), receivedEnhancedCode_);
}

TRkPOP3ResponseCode ResponseCodeOf(const std::string& enhancedCode) {
    if (enhancedCode.size() < 3 || enhancedCode.front() != '[') return rcNone;
    const std::string inner = UpperCaseText(enhancedCode.substr(1, enhancedCode.find(']') - 1));
    static const std::pair<const char*, TRkPOP3ResponseCode> kinds[] = {
        {"LOGIN-DELAY", rcLoginDelay}, {"SYS/TEMP", rcSysTemp}, {"SYS/PERM", rcSysPerm},
        {"IN-USE", rcInUse},           {"AUTH", rcAuth},
    };
    for (const auto& [name, kind] : kinds) {
        const std::string known = name;
        if (inner == known || StartsWithText(inner, known + "/")) return kind;
    }
    return rcNone;
}

}  // namespace rook
