/*
 * Stands in for a real connection by taking input from a queue of events and collecting output in
 * a string. Each fill handles at most one event and passes its bytes through the intercept into
 * the receive buffer. A close event marks the peer closed, and DetectDisconnect then turns that
 * into a status report and, if asked, an exception. connected_ follows opening and closing, while
 * the queue is left alone by both.
 */
#include "support/MemoryTransport.h"

#include <algorithm>

namespace rook::test {

TMemoryTransport::TMemoryTransport(TComponent* owner) : TRkIOHandler(owner) {
    OnStatus = [this](TComponent*, TRkStatus, const std::string& text) {
        statusLog_.push_back(text);
    };
}

void TMemoryTransport::Feed(std::string_view bytes) {
    // An empty bytes event would make a fill return 0, the same result as a close.
    if (bytes.empty()) return;
    input_.push_back({TEventKind::Bytes, std::string(bytes)});
}

void TMemoryTransport::Feed(const TRkByteArray& bytes) {
    Feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void TMemoryTransport::FeedTimeout() { input_.push_back({TEventKind::Timeout, {}}); }

void TMemoryTransport::FeedClose() { input_.push_back({TEventKind::Close, {}}); }

std::size_t TMemoryTransport::PendingSize() const {
    std::size_t size = 0;
    for (const TEvent& event : input_) size += event.bytes.size();
    return size;
}

void TMemoryTransport::OpenHandler() {
    TRkIOHandler::OpenHandler();
    connected_ = true;
}

void TMemoryTransport::CloseHandler() {
    connected_ = false;
    TRkIOHandler::CloseHandler();
}

bool TMemoryTransport::WaitReadable(int /*timeout*/) {
    // A queued close counts as readable, as end of stream does on a socket. The time-out event
    // stays queued for the next fill to consume.
    return connected_ && !input_.empty() && input_.front().kind != TEventKind::Timeout;
}

int TMemoryTransport::FillFromSource(bool raiseIfDisconnected, int /*timeout*/,
                                     bool raiseOnTimeout) {
    DetectDisconnect(raiseIfDisconnected, false);
    // DetectDisconnect does not raise while the buffer still holds bytes, so a fill on a closed
    // handler can get here.
    if (!connected_ || ReceiveBuffer() == nullptr) {
        if (raiseIfDisconnected) ERkException::RaiseError("Not Connected");
        return 0;
    }
    ++fillCount_;
    if (input_.empty() || input_.front().kind == TEventKind::Timeout) {
        if (!input_.empty()) input_.pop_front();
        return FillTimedOut(raiseOnTimeout);
    }
    TEvent& event = input_.front();
    if (event.kind == TEventKind::Close) {
        input_.pop_front();
        SetPeerClosed(true);
        DetectDisconnect(raiseIfDisconnected, false);
        return 0;
    }
    // With a chunk size of 4 and a large enough receive buffer size, an event of 10 bytes arrives
    // as 4, 4 and 2. Bytes of two events are not joined in one fill.
    std::size_t count = event.bytes.size();
    if (chunkSize_ > 0) count = std::min<std::size_t>(count, chunkSize_);
    if (RecvBufferSize() > 0) count = std::min<std::size_t>(count, RecvBufferSize());
    TRkByteArray bytes(event.bytes.begin(), event.bytes.begin() + count);
    event.bytes.erase(0, count);
    if (event.bytes.empty()) input_.pop_front();
    if (Intercept() != nullptr) Intercept()->InterceptReceive(bytes);
    // Taken after the intercept has had the block and before the move gives it away.
    const int delivered = static_cast<int>(bytes.size());
    ReceiveBuffer()->Append(std::move(bytes));
    return delivered;
}

void TMemoryTransport::DetectDisconnect(bool raiseIfDisconnected, bool ignoreBuffer) {
    // CloseHandler clears connected_, so repeated calls report the disconnect just once.
    if (PeerClosed() && connected_) {
        CloseHandler();
        ReportStatus(hsDisconnected);
    }
    const bool gone = PeerClosed() || !connected_;
    // Bytes received before the close can still be read: the exception waits for an empty buffer
    // unless ignoreBuffer is set.
    if (gone && raiseIfDisconnected && ReceiveBuffer() != nullptr &&
        (ignoreBuffer || ReceiveBufferEmpty())) {
        RaisePeerClosed();
    }
}

void TMemoryTransport::PollSource(int timeout) {
    if (IsConnected()) FillFromSource(false, timeout, false);
}

bool TMemoryTransport::IsConnected() {
    // Unread bytes keep the handler connected for its callers even after the peer has closed.
    return !ReceiveBufferEmpty() || (connected_ && TRkIOHandler::IsConnected());
}

void TMemoryTransport::WriteToSource(TRkByteArray& bytes) {
    TRkIOHandler::WriteToSource(bytes);
    std::string block(bytes.begin(), bytes.end());
    written_ += block;
    ++writeCount_;
    ReportWork(wmWrite, static_cast<std::int64_t>(bytes.size()));
    // Called last, so the callback already finds this block in Written() and may feed the reply.
    if (OnWrite) OnWrite(*this, block);
}

}  // namespace rook::test
