#include "message/RkTCPStream.h"

#include <algorithm>

#include "common/RkGlobal.h"
#include "core/RkIOHandler.h"
#include "message/RkMessageClient.h"
#include "message/RkMessageCoder.h"

namespace rook {

TRkIOHandler& TRkTCPStream::IOHandler() const {
    connection_->EnsureConnected();
    return *connection_->IOHandler();
}

std::string ReadLinePiece(TRkIOHandler& handler, std::string_view terminator, bool& more) {
    std::string piece;
    ReadLinePieceInto(handler, piece, terminator, more);
    return piece;
}

void ReadLinePieceInto(TRkIOHandler& handler, std::string& piece, std::string_view terminator,
                       bool& more) {
    handler.ReadLineAllowSplitInto(piece, more, terminator, WaitDefault, -1);
    handler.RaiseIfReadTimedOut();
}

std::string ReadCappedLine(TRkIOHandler& handler, std::string_view terminator, std::size_t cap,
                           bool& cut) {
    bool more = false;
    std::string line = ReadLinePiece(handler, terminator, more);
    cut = false;
    while (more) {
        std::string piece = ReadLinePiece(handler, terminator, more);
        if (cut) continue;
        line += piece;
        if (line.size() > cap) {
            line.resize(cap);
            cut = true;
        }
    }
    return line;
}

std::int64_t TRkTCPStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    TRkByteArray bytes;
    IOHandler().ReadByteArray(bytes, CheckedInt32(count), false);
    std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(buffer));
    return static_cast<std::int64_t>(bytes.size());
}

std::int64_t TRkTCPStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    IOHandler().WriteBytes(MemoryToBytes(buffer, static_cast<std::size_t>(count)));
    return count;
}

std::string TRkMessageDecoder::ReadSourcePiece(std::string_view terminator, bool& more) {
    std::string piece;
    ReadSourcePieceInto(piece, terminator, more);
    return piece;
}

void TRkMessageDecoder::ReadSourcePieceInto(std::string& piece, std::string_view terminator,
                                            bool& more) {
    more = false;
    if (TRkTCPStream* connection = ConnectionSource()) {
        ReadLinePieceInto(connection->IOHandler(), piece, terminator, more);
        return;
    }
    ERkException::RaiseIfUnassigned(Source(), "Message decoder has no source.");
    // A stored message may lack the final "." line: its end ends the message all the same.
    if (Source()->Position() >= Source()->Size()) {
        piece = ".";
        return;
    }
    piece = ReadLineFromStream(*Source(), -1, false);
}

std::string TRkMessageDecoder::ReadSourceLine(std::string_view terminator, std::size_t cap) {
    std::string line;
    bool cut = false;
    if (TRkTCPStream* connection = ConnectionSource()) {
        line = ReadCappedLine(connection->IOHandler(), terminator, cap, cut);
    } else {
        bool more = false;
        line = ReadSourcePiece(terminator, more);
        if (line.size() > cap) {
            line.resize(cap);
            cut = true;
        }
    }
    if (cut) NoteContentError(RSPartLineTooLong);
    return line;
}

}  // namespace rook
