#pragma once
// A raw message (lines ended by LF or CR LF) turned into what a POP3 server sends after
// RETR: every line ended by CR LF, a leading "." doubled, and a lone "." line at the end.
// Works piece by piece, so a message of any size passes through a fixed amount of memory.
#include <cstddef>
#include <functional>
#include <string>

namespace rook::msgdump {

class TWireForm {
public:
    // Fills buffer with up to capacity raw bytes; returns the count, 0 at the end.
    using TRawReader = std::function<std::size_t(char* buffer, std::size_t capacity)>;

    explicit TWireForm(TRawReader reader) : reader_(std::move(reader)) {}

    // Fills buffer with up to capacity bytes of the wire form; 0 once it is all delivered.
    std::size_t Read(char* buffer, std::size_t capacity);

private:
    // Converts the next raw piece (or the end) into wire_; false when nothing is left.
    bool NextPiece(std::size_t capacity);

    TRawReader reader_;
    std::string raw_;
    std::string wire_;
    std::size_t offset_ = 0;
    bool atLineStart_ = true;
    bool afterCR_ = false;
    bool ended_ = false;
};

}  // namespace rook::msgdump
