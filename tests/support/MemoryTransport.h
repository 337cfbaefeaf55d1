#pragma once
// TMemoryTransport: an I/O handler over bytes held in memory, for tests of everything that
// reads and writes through a TRkIOHandler (replies, POP3 sessions, message reading).
//
//   rook::test::TMemoryTransport t;        // optionally with an owner component
//   t.Feed("+OK hello\r\n");               // queue bytes the "peer" sends
//   t.FeedTimeout();                       // then one read that brings nothing in time
//   t.Feed("more\r\n");
//   t.FeedClose();                         // then the peer closes (reads return 0)
//   t.SetChunkSize(1);                     // deliver at most 1 byte per transport read
//   t.OpenHandler();                       // as a connection would (keeps the queue)
//   t.ReadLine();                          // -> "+OK hello"
//   t.WriteLine("QUIT");  t.Written();     // -> "QUIT\r\n" (everything sent, in order)
//
// Input is a queue of events: bytes, time-outs and a close. Each transport read
// (FillFromSource) takes the next event: bytes are delivered up to min(ChunkSize,
// RecvBufferSize) at a time (ChunkSize 0 = no limit of its own); a time-out event makes
// that one read report "nothing within the time limit" (-1, or ERkReadTimeout when the
// caller asked to raise) without waiting; a close marks the peer closed exactly as a
// socket read of 0 bytes does (status hsDisconnected once, then "Connection Closed
// Gracefully." when the buffer is drained). When the queue is empty and no close was
// fed, a read times out ("no more data now") - tests never block.
//
// OnWrite is called after each transport write with the bytes of that write (after the
// intercept chain), so a test can answer commands as a scripted peer: feed the reply
// from inside OnWrite. Written() holds every byte written since the last ClearWritten();
// WriteCount() counts transport writes (one per WriteLines, one per flushed buffer).
// FillCount() counts transport reads. FeedClose() may come at any point; Reconnecting
// with OpenHandler() clears the closed state but keeps queued input.
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "core/RkIOHandler.h"

namespace rook::test {

class TMemoryTransport : public TRkIOHandler {
public:
    explicit TMemoryTransport(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TMemoryTransport"; }

    void Feed(std::string_view bytes);
    void Feed(const TRkByteArray& bytes);
    void FeedTimeout();
    void FeedClose();
    // Largest number of bytes one transport read delivers; 0 means no limit of its own.
    void SetChunkSize(int size) { chunkSize_ = size; }
    int ChunkSize() const { return chunkSize_; }
    // Bytes fed and not yet delivered to the handler.
    std::size_t PendingSize() const;

    const std::string& Written() const { return written_; }
    void ClearWritten() { written_.clear(); }
    int WriteCount() const { return writeCount_; }
    int FillCount() const { return fillCount_; }
    // Status texts reported through OnStatus since construction (OnStatus is set here;
    // replacing it stops the recording).
    const std::vector<std::string>& StatusLog() const { return statusLog_; }

    std::function<void(TMemoryTransport& sender, const std::string& bytes)> OnWrite;

    int FillFromSource(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout) override;
    void DetectDisconnect(bool raiseIfDisconnected, bool ignoreBuffer) override;
    void PollSource(int timeout) override;
    void WriteToSource(TRkByteArray& bytes) override;
    void OpenHandler() override;
    void CloseHandler() override;
    bool IsConnected() override;
    bool WaitReadable(int timeout) override;

private:
    enum class TEventKind { Bytes, Timeout, Close };
    struct TEvent {
        TEventKind kind;
        std::string bytes;
    };

    bool connected_ = false;
    int chunkSize_ = 0;
    std::deque<TEvent> input_;
    std::string written_;
    int writeCount_ = 0;
    int fillCount_ = 0;
    std::vector<std::string> statusLog_;
};

}  // namespace rook::test
