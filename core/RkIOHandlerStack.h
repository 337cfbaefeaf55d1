#pragma once
// The socket transport over the process-wide socket stack: resolves the host, connects
// (with an optional time limit, run on a short-lived connect thread that is polled every
// 125 ms, and whose end wakes the poll at once) and moves bytes between the socket and the
// handler's buffers. The default handler class of the library.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/RkIOHandlerSocket.h"
#include "stack/RkStack.h"

namespace rook {

// An object guarded by its own lock.
class TRkThreadSafe {
public:
    TRkThreadSafe() : lock_(std::make_unique<TRkCriticalSection>()) {}
    virtual ~TRkThreadSafe() = default;
    TRkThreadSafe(const TRkThreadSafe&) = delete;
    TRkThreadSafe& operator=(const TRkThreadSafe&) = delete;

    void Lock() { lock_->Enter(); }
    void Unlock() { lock_->Leave(); }

private:
    std::unique_ptr<TRkCriticalSection> lock_;
};

class TRkThreadSafeInteger : public TRkThreadSafe {
public:
    int Value();
    void SetValue(int value);
    // Adds delta and returns the new value.
    int Increment(int delta = 1);

private:
    int value_ = 0;
};

// Runs one blocking connect of a socket handle on its own thread. Created suspended; the
// waiting thread polls WaitFinished() and reads the outcome only after the thread is over.
class TRkConnectThread {
public:
    explicit TRkConnectThread(TRkSocketHandle& binding) : binding_(binding) {}
    ~TRkConnectThread();
    TRkConnectThread(const TRkConnectThread&) = delete;
    TRkConnectThread& operator=(const TRkConnectThread&) = delete;

    void Start();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    bool Finished() const { return finished_; }
    // Waits until the connect is over, at most milliseconds; whether it is over.
    bool WaitFinished(int milliseconds);
    void WaitFor();

    int ConnectErrorCode() const { return connectErrorCode_; }
    const std::string& ConnectErrorText() const { return connectErrorText_; }
    // The failure behind ConnectErrorText when it was no socket error; null otherwise.
    const std::exception_ptr& ConnectFailure() const { return connectFailure_; }

    // Number of connect threads started in this process.
    static int ThreadsStarted() { return threadsStarted_; }

private:
    void Execute();

    TRkSocketHandle& binding_;
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::mutex finishedLock_;
    std::condition_variable finishedSignal_;
    int connectErrorCode_ = 0;
    std::string connectErrorText_;
    std::exception_ptr connectFailure_;
    static std::atomic<int> threadsStarted_;
};

// What the clients of this layer need of a stack handler that can carry its connection over
// TLS. The TLS layer's handlers implement it, so this layer does not depend on that one.
class TRkTLSSwitchable {
public:
    // While plain mode is set the bytes pass untouched; clearing it on a connected handler
    // starts TLS on that connection and raises when the handshake fails.
    virtual void SetPlainMode(bool value) = 0;
    // Why a SetPlainMode(false) that raised error failed, for the user: its message, which a
    // TLS library's handler may complete with what the library reported.
    virtual std::string HandshakeFailureText(const std::exception& error) const {
        return error.what();
    }

protected:
    ~TRkTLSSwitchable() = default;
};

// The transport operations over the socket. Filling, sending, the intercept chain, the
// bookkeeping of a lost connection and the time limits live here once; a handler that carries
// the bytes another way (TLS) replaces only the two moves of one chunk and the readiness wait.
class TRkIOHandlerStack : public TRkIOHandlerSocket {
public:
    explicit TRkIOHandlerStack(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRkIOHandlerStack"; }

    int FillFromSource(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout) override;
    bool IsConnected() override;
    void DetectDisconnect(bool raiseIfDisconnected, bool ignoreBuffer) override;
    void PollSource(int timeout) override;
    void WriteToSource(TRkByteArray& bytes) override;
    bool WaitReadable(int timeout) override;
    // Resolves the target, creates and binds a socket of its family and connects. With
    // IPVersion Rk_IPv4 an IPv6 address is connected over IPv6, and a name without an IPv4
    // address is looked up over IPv6; Rk_IPv6 keeps to IPv6.
    void ConnectTransport() override;

protected:
    // Receives at most length bytes into into; the count, 0 when the peer closed, -1 when
    // nothing whole came within timeout ms (WaitForever: no limit). Called once WaitReadable
    // said the transport has something.
    virtual int ReceiveChunk(std::uint8_t* into, int length, int timeout);
    // Sends bytes from offset on, as many as the transport takes at once (at least one unless
    // the peer closed); the count sent.
    virtual int SendChunk(const TRkByteArray& bytes, int offset);

    // The address to connect to for host; family is the IP version asked for, and becomes
    // the one of the address.
    std::string TargetAddress(const std::string& host, TRkIPVersion& family);
    // Connects on a connect thread, polling it; timeout -1 means no limit. Raises
    // ERkConnectTimeout "Connect timed out." (socket closed) when the limit passes.
    void ConnectWithTimeLimit(int timeout);
    // Runs one send or receive on the connection. When it fails because the connection was
    // aborted, reset or shut down, the peer counts as gone and the handler is closed before
    // the socket error goes on: no socket stays open under a dead connection.
    template <class TTransfer>
    int TransferOrClose(TTransfer&& transfer);

private:
    // One ReceiveChunk into ReceiveBuffer, through the intercept chain when there is one;
    // returns the transport's count and sets appended to what reached the buffer.
    int ReceiveIntoBuffer(const TRkDeadline& deadline, int& appended);

    // Where a plain receive lands before it is copied on; kept for the next read.
    TRkByteArray socketChunk_;
};

// Socket errors that mean the connection itself is gone: aborted, reset by the peer, shut down.
inline bool IsConnectionLoss(int socketError) {
    return socketError == Rk_WSAECONNABORTED || socketError == Rk_WSAECONNRESET ||
           socketError == Rk_WSAESHUTDOWN;
}

template <class TTransfer>
int TRkIOHandlerStack::TransferOrClose(TTransfer&& transfer) {
    try {
        return transfer();
    } catch (const ERkSocketError& e) {
        if (!IsConnectionLoss(e.LastError())) throw;
        SetPeerClosed(true);
        DetectDisconnect(false, false);
        throw;
    }
}

}  // namespace rook
