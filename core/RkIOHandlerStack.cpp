/*
 * Carries a connection over the socket: it picks an address, connects either directly or on a
 * helper thread with a time limit, then fills the receive buffer and writes from byte arrays.
 * Reads and writes share one way of noticing a lost peer: a transfer count of 0 sets the
 * peer-closed flag, and DetectDisconnect turns that flag into a closed handler, a status report
 * and, if asked, an exception. SetPeerClosed therefore has to come before DetectDisconnect after
 * each transfer.
 */
#include "core/RkIOHandlerStack.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/RkAntiFreezeBase.h"

namespace rook {

namespace {
constexpr int ConnectPollStep = 125;
// Milliseconds, so two minutes; used only when no connect timeout is set but the anti-freeze is
// active.
constexpr int AntiFreezeConnectLimit = 120000;

bool AntiFreezeInUse() {
    return TRkAntiFreezeBase::AntiFreezeWanted() && TheAntiFreeze != nullptr &&
           TheAntiFreeze->Active();
}
}  // namespace

// ---------------------------------------------------------------------------------------
// TRkThreadSafeInteger

int TRkThreadSafeInteger::Value() {
    Lock();
    const int value = value_;
    Unlock();
    return value;
}

void TRkThreadSafeInteger::SetValue(int value) {
    Lock();
    value_ = value;
    Unlock();
}

int TRkThreadSafeInteger::Increment(int delta) {
    Lock();
    // The result is taken inside the lock, so two threads incrementing from 5 get 6 and 7, not 7
    // twice.
    const int value = value_ += delta;
    Unlock();
    return value;
}

// ---------------------------------------------------------------------------------------
// TRkConnectThread

std::atomic<int> TRkConnectThread::threadsStarted_{0};

// Destroying a joinable std::thread ends the process, so leaving the scope by an exception must
// join too. The socket handle is held by reference and has to outlive this object.
TRkConnectThread::~TRkConnectThread() { WaitFor(); }

void TRkConnectThread::Start() {
    ++threadsStarted_;
    thread_ = std::thread([this] { Execute(); });
}

bool TRkConnectThread::WaitFinished(int milliseconds) {
    std::unique_lock lock(finishedLock_);
    // The predicate makes a connect that ended before this call return at once and filters out
    // spurious wake-ups.
    return finishedSignal_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                    [this] { return finished_.load(); });
}

void TRkConnectThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

// Failures are stored in fields because an exception leaving a thread function would terminate the
// process. The fields are written before finished_ is set, so a waiter that sees the flag finds
// them complete.
void TRkConnectThread::Execute() {
    try {
        binding_.ConnectToPeer();
    } catch (const ERkSocketError& e) {
        // A socket closed under the connect (the time limit passed) is not a failure.
        if (e.LastError() != Rk_WSAEBADF && e.LastError() != Rk_WSAENOTSOCK) {
            connectErrorCode_ = e.LastError();
            connectErrorText_ = e.Message();
        }
    } catch (const std::exception& e) {
        connectErrorText_ = e.what();
        connectFailure_ = std::current_exception();
    }
    // Setting the flag under the lock keeps the signal from falling between the waiter's test of
    // the flag and its sleep, where it would be missed.
    const std::lock_guard lock(finishedLock_);
    finished_ = true;
    finishedSignal_.notify_all();
}

// ---------------------------------------------------------------------------------------
// TRkIOHandlerStack

TRkIOHandlerStack::TRkIOHandlerStack(TComponent* owner) : TRkIOHandlerSocket(owner) {}

// Literal addresses skip the lookup. With family Rk_IPv4, "::1" is returned as it is and family
// becomes Rk_IPv6, so the caller must create its socket from the updated value.
std::string TRkIOHandlerStack::TargetAddress(const std::string& host, TRkIPVersion& family) {
    if (family == Rk_IPv6 ? !CanonicalIPv6Text(host).empty() : TRkStack::IsIPv4Text(host)) {
        return host;
    }
    if (family == Rk_IPv4 && !CanonicalIPv6Text(host).empty()) {
        family = Rk_IPv6;
        return host;
    }
    ReportStatus(hsResolving, {host});
    if (family == Rk_IPv6) return SharedStack()->ResolveHostAddress(host, Rk_IPv6);
    try {
        return SharedStack()->ResolveHostAddress(host, Rk_IPv4);
    } catch (const ERkSocketError& noIPv4) {
        // The name is unknown, or has no address of this family.
        if (noIPv4.LastError() != Rk_WSAHOST_NOT_FOUND && noIPv4.LastError() != Rk_WSANO_DATA)
            throw;
        try {
            std::string address = SharedStack()->ResolveHostAddress(host, Rk_IPv6);
            // Changed only after the second lookup succeeded. If that one fails as well, the
            // caller gets the first error, which concerns the family it asked for.
            family = Rk_IPv6;
            return address;
        } catch (const ERkSocketError&) {
            throw noIPv4;
        }
    }
}

void TRkIOHandlerStack::ConnectTransport() {
    TRkCustomTransparentProxy* proxy = ProxyIfSet();
    const bool viaProxy = proxy != nullptr && proxy->Enabled();
    const std::string host = viaProxy ? proxy->Host() : Host();
    const int port = viaProxy ? proxy->Port() : Port();
    TRkIPVersion family = viaProxy ? proxy->IPVersion() : IPVersion();

    // The address decides the family of the socket, so it is known first.
    const std::string address = TargetAddress(host, family);
    CreateSocket(family);
    Binding()->SetPeerAddress(address, port, family);
    ReportStatus(hsConnecting, {Binding()->PeerIPText()});

    // A limit needs the helper thread, because the direct connect below blocks the caller until it
    // ends. The anti-freeze needs it too, to be run between polls.
    if (ConnectTimeout() != 0) {
        ConnectWithTimeLimit(ConnectTimeout());
    } else if (AntiFreezeInUse()) {
        ConnectWithTimeLimit(AntiFreezeConnectLimit);
    } else {
        Binding()->ConnectToPeer();
    }
    // The socket now reaches only the proxy; the real destination is passed on here, not the host
    // and port chosen above.
    if (viaProxy) proxy->Connect(*this, Host(), Port(), IPVersion());
}

void TRkIOHandlerStack::ConnectWithTimeLimit(int timeout) {
    const TRkDeadline deadline = TRkDeadline::After(timeout);
    TRkConnectThread thread(*Binding());
    thread.Start();

    int step = ConnectPollStep;
    if (AntiFreezeInUse()) step = std::min(step, TheAntiFreeze->IdleTimeOut());
    // A connect over loopback or a near network takes far less than a step: the poll wakes
    // when it ends rather than sleeping the step out.
    while (!deadline.Passed()) {
        // The last wait is cut to the time left: a limit of 300 ms gives waits of about 125, 125
        // and 50.
        const int wait = deadline.Limited() ? std::min(step, deadline.Left()) : step;
        if (thread.WaitFinished(wait)) break;
        TRkAntiFreezeBase::RunAntiFreeze(true, false);
    }

    // Asked again after the loop, so a connect that ends right at the limit still counts as
    // finished.
    if (!thread.Finished()) {
        thread.Terminate();
        // Closing the socket under the handle lock makes the blocked connect return.
        CloseHandler();
        // Joining before the close would wait for as long as the connect itself blocks.
        thread.WaitFor();
        ERkConnectTimeout::RaiseError("Connect timed out.");
    }
    thread.WaitFor();
    // A socket error keeps its code for callers that test it; another failure is wrapped below
    // with the original exception as its cause.
    if (thread.ConnectErrorCode() != 0) {
        throw ERkSocketError(thread.ConnectErrorCode(), thread.ConnectErrorText());
    }
    if (!thread.ConnectErrorText().empty()) {
        ERkConnectException failure(thread.ConnectErrorText());
        failure.SetCause(thread.ConnectFailure());
        throw failure;
    }
}

int TRkIOHandlerStack::FillFromSource(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout) {
    // One deadline covers all rounds of the loop, so rounds that deliver nothing to the buffer do
    // not extend the total wait.
    const TRkDeadline deadline = TRkDeadline::ForWait(timeout, ReadTimeout());
    DetectDisconnect(raiseIfDisconnected, false);
    if (!HasSocket()) {
        if (raiseIfDisconnected) ERkException::RaiseError("Not Connected");
        return 0;
    }
    int appended = 0;
    do {
        if (!WaitReadable(deadline.Left())) return FillTimedOut(raiseOnTimeout);
        int received = 0;
        appended = 0;
        if (StagingBuffer() != nullptr) {
            if (!HasSocket()) ERkClosedSocket::RaiseError("Disconnected.");
            received = ReceiveIntoBuffer(deadline, appended);
            if (received < 0) return FillTimedOut(raiseOnTimeout);
        } else if (raiseIfDisconnected) {
            ERkException::RaiseError("Not Connected");
        }
        // Only the transport tells a close: an intercept that keeps a whole block back
        // leaves the connection as it is, and the wait goes on.
        SetPeerClosed(received == 0);
        DetectDisconnect(raiseIfDisconnected, false);
    } while (appended == 0 && HasSocket());
    return appended;
}

// The two counts differ on purpose: if 100 bytes arrive and the intercept keeps them all, 100 is
// returned and appended is 0, so the caller does not mistake this for a close.
int TRkIOHandlerStack::ReceiveIntoBuffer(const TRkDeadline& deadline, int& appended) {
    // At least one byte is asked for, since a receive of zero length could return 0 and pass for a
    // close.
    const int size = std::max(RecvBufferSize(), 1);
    TRkBuffer& buffer = *ReceiveBuffer();
    if (Intercept() == nullptr) {
        const int received = TransferOrClose([&] {
            return ReceiveChunk(buffer.TailRoom(static_cast<std::size_t>(size)), size,
                                deadline.Left());
        });
        // Only the bytes that arrived become part of the buffer; the rest of the reserved room
        // stays outside it.
        if (received > 0) buffer.CommitTail(static_cast<std::size_t>(received));
        appended = std::max(received, 0);
        return received;
    }
    // A separate array is used because the intercept may change the length of the data.
    TRkByteArray bytes(static_cast<std::size_t>(size));
    const int received =
        TransferOrClose([&] { return ReceiveChunk(bytes.data(), size, deadline.Left()); });
    if (received <= 0) return received;
    bytes.resize(static_cast<std::size_t>(received));
    Intercept()->InterceptReceive(bytes);
    appended = static_cast<int>(bytes.size());
    buffer.Append(std::move(bytes));
    return received;
}

int TRkIOHandlerStack::ReceiveChunk(std::uint8_t* into, int length, int /*timeout*/) {
    socketChunk_.resize(static_cast<std::size_t>(length));
    const int received = Binding()->ReceiveInto(socketChunk_);
    if (received > 0) std::memcpy(into, socketChunk_.data(), static_cast<std::size_t>(received));
    return received;
}

int TRkIOHandlerStack::SendChunk(const TRkByteArray& bytes, int offset) {
    return Binding()->SendFrom(bytes, offset, static_cast<int>(bytes.size()) - offset);
}

void TRkIOHandlerStack::DetectDisconnect(bool raiseIfDisconnected, bool ignoreBuffer) {
    // The socket test makes the close and the status report happen once per connection, however
    // often this is called.
    if (PeerClosed() && HasSocket()) {
        CloseHandler();
        ReportStatus(hsDisconnected);
    }
    const bool gone = PeerClosed() || !HasSocket();
    // Unread bytes hold the exception back unless ignoreBuffer is set, so data received before the
    // close can still be consumed.
    if (gone && raiseIfDisconnected && ReceiveBuffer() != nullptr &&
        (ignoreBuffer || ReceiveBufferEmpty())) {
        RaisePeerClosed();
    }
}

bool TRkIOHandlerStack::IsConnected() {
    // A fill with no waiting time takes in what is pending, which is how a close by the peer gets
    // noticed. It can therefore add to the receive buffer.
    FillFromSource(false, 0, false);
    return TRkIOHandlerSocket::IsConnected();
}

void TRkIOHandlerStack::PollSource(int timeout) {
    if (IsConnected()) FillFromSource(false, timeout, false);
}

bool TRkIOHandlerStack::WaitReadable(int timeout) {
    if (Binding() == nullptr) RaisePeerClosed();
    return Binding()->IsReadable(timeout);
}

void TRkIOHandlerStack::WriteToSource(TRkByteArray& bytes) {
    // A handler that was never opened has no socket to write to and no buffer that would let
    // the inherited check report the closed connection.
    if (StagingBuffer() == nullptr) ERkException::RaiseError("Not Connected");
    TRkIOHandler::WriteToSource(bytes);
    int offset = 0;
    // Measured after the inherited call, which receives the array by reference and may change its
    // size.
    const int length = static_cast<int>(bytes.size());
    while (offset < length) {
        // A send may take only part: 1000 bytes sent as 600 and 400 move offset from 0 to 600 to
        // 1000.
        const int sent = TransferOrClose([&] { return SendChunk(bytes, offset); });
        TRkAntiFreezeBase::RunAntiFreeze(false, false);
        SetPeerClosed(sent == 0);
        DetectDisconnect(true, false);
        ReportWork(wmWrite, sent);
        offset += sent;
    }
}

}  // namespace rook
