#pragma once
// An in-memory transport: an I/O handler that pulls the bytes a server would
// send from a callback, RecvBufferSize bytes per transport read, so that a message of any
// size can be made on the fly instead of being held whole.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/RkIOHandler.h"

namespace rook::msgdump {

class TPullHandler : public TRkIOHandler {
public:
    // Fills buffer with up to capacity bytes; returns the count, 0 when the peer is done.
    using TPull = std::function<std::size_t(char* buffer, std::size_t capacity)>;

    explicit TPullHandler(TPull pull) : pull_(std::move(pull)) {}
    std::string ClassName() const override { return "TPullHandler"; }

    // Serves the bytes of text (which must outlive the reads).
    static TPull FromText(std::string_view text) {
        return [text, offset = std::size_t{0}](char* buffer, std::size_t capacity) mutable {
            const std::size_t count = std::min(capacity, text.size() - offset);
            text.copy(buffer, count, offset);
            offset += count;
            return count;
        };
    }

    int FillFromSource(bool raiseIfDisconnected, int, bool) override {
        DetectDisconnect(raiseIfDisconnected, true);
        chunk_.resize(RecvBufferSize() > 0 ? RecvBufferSize() : 32768);
        const std::size_t count = pull_(chunk_.data(), chunk_.size());
        if (count == 0) {
            MarkPeerClosed();
            DetectDisconnect(raiseIfDisconnected, false);
            return 0;
        }
        ReceiveBuffer()->Append(std::string_view(chunk_.data(), count));
        return static_cast<int>(count);
    }
    void DetectDisconnect(bool raiseIfDisconnected, bool ignoreBuffer) override {
        if (PeerClosed() && raiseIfDisconnected && (ignoreBuffer || ReceiveBufferEmpty())) {
            RaisePeerClosed();
        }
    }
    void PollSource(int) override {}
    void WriteToSource(TRkByteArray&) override {}

private:
    TPull pull_;
    std::string chunk_;
};

}  // namespace rook::msgdump
