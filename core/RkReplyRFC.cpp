/*
 * Translates between reply lines on the wire and a three-digit code with text. While a reply is
 * being read, IsLastLine tells from the fourth character whether more lines follow; FromWireLines
 * then splits the collected lines, and ToWireLines builds the same layout in the other direction.
 */
#include "core/RkReplyRFC.h"

#include <algorithm>
#include <cctype>

#include "common/SysUtils.h"

namespace rook {

namespace {

constexpr std::size_t CodeLength = 3;
// The code and the blank or hyphen after it.
constexpr std::size_t TextStart = CodeLength + 1;

}  // namespace

void TRkReplyRFC::CopyTo(TPersistent& destination) const {
    auto* reply = dynamic_cast<TRkReplyRFC*>(&destination);
    if (reply == nullptr) {
        TRkReply::CopyTo(destination);
        return;
    }
    reply->SetCodeNumber(CodeNumber());
    reply->SetText(Text());
}

bool TRkReplyRFC::IsValidCode(const std::string& code) const {
    const std::string trimmed = TrimText(code);
    if (trimmed.empty()) return true;
    // Testing the digits first keeps "2x0" away from TextToInt; "099" gets through here but fails
    // the range check as 99.
    if (trimmed.size() > CodeLength ||
        !std::all_of(trimmed.begin(), trimmed.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    const int value = TextToInt(trimmed);
    return value >= 100 && value <= 999;
}

const TStringList& TRkReplyRFC::ToWireLines() {
    TStringList& wire = EmptyWireBuffer();
    const int code = CodeNumber();
    if (code < 1) {
        wire.AddStrings(Text());
        return wire;
    }
    const std::string codeText = IntToText(code);
    if (Text().Empty()) {
        wire.Add(codeText);
        return wire;
    }
    const int last = Text().Count() - 1;
    // Code 250 with the texts "a" and "b" gives "250-a" and "250 b".
    for (int i = 0; i <= last; ++i) wire.Add(codeText + (i < last ? "-" : " ") + Text()[i]);
    return wire;
}

void TRkReplyRFC::FromWireLines(const TStringList& lines) {
    ClearReply();
    if (lines.Empty()) return;
    // The code has to come before the text, which SetCode empties on a change. "250-first" gives
    // 250 here and "first" below.
    SetCode(TrimText(lines[0].substr(0, CodeLength)));
    for (const std::string& line : lines)
        Text().Add(line.size() > TextStart ? line.substr(TextStart) : std::string());
}

bool TRkReplyRFC::IsLastLine(const std::string& line) const {
    // The length test accepts a bare "250" as complete and keeps the index within the line.
    return line.size() < TextStart || line[CodeLength] == ' ';
}

void TRkReplyRFC::RaiseAsError() const { throw ERkReplyRFCError(CodeNumber(), Text().Text()); }

bool TRkReplyRFC::HasReply() const { return CodeNumber() >= 1 || !Text().Empty(); }

}  // namespace rook
