/*
 * Turns raw reader output into POP3 wire form one piece at a time, carrying line state between
 * pieces so that a split CR LF converts correctly.
 */
#include "app/rook-msgdump/WireForm.h"

#include <algorithm>

namespace rook::msgdump {

bool TWireForm::NextPiece(std::size_t capacity) {
    wire_.clear();
    offset_ = 0;
    if (ended_) return false;
    raw_.resize(capacity);
    const std::size_t count = reader_(raw_.data(), capacity);
    if (count == 0) {
        // The last line may lack its line break; then comes the end-of-message line.
        if (!atLineStart_) wire_ += afterCR_ ? "\n" : "\r\n";
        wire_ += ".\r\n";
        ended_ = true;
        return true;
    }
    // Input "a\n.b" gives "a\r\n..b". One raw byte can become two, so wire_ may outgrow the
    // caller's buffer and Read hands out the rest through offset_.
    for (std::size_t i = 0; i < count; ++i) {
        const char c = raw_[i];
        if (atLineStart_ && c == '.') wire_ += '.';
        if (c == '\n' && !afterCR_) wire_ += '\r';
        wire_ += c;
        atLineStart_ = c == '\n';
        afterCR_ = c == '\r';
    }
    return true;
}

std::size_t TWireForm::Read(char* buffer, std::size_t capacity) {
    if (offset_ == wire_.size() && !NextPiece(capacity)) return 0;
    const std::size_t count = std::min(capacity, wire_.size() - offset_);
    wire_.copy(buffer, count, offset_);
    offset_ += count;
    return count;
}

}  // namespace rook::msgdump
