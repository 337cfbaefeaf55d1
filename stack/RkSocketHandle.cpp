/*
 * Owns one socket descriptor and keeps its addresses, open flag and read wait list in step with
 * it. AllocateHandle and AcceptFrom obtain a descriptor and pass it to AdoptHandle, which sets the
 * number, the flag and the wait list together; binding, connecting and accepting then read the
 * real addresses back from the stack. CloseHandleSocket undoes this under the handle lock, which
 * ConnectToPeer also takes, but not while it blocks.
 */
#include "stack/RkSocketHandle.h"

#include <mutex>

namespace rook {

namespace {

// One hook for the whole process; atomic because it can be replaced while other threads are
// waiting for data.
std::atomic<TRkSocketHandle::TWaitHook> waitHook{nullptr};

}  // namespace

void TRkSocketHandle::SetWaitHook(TWaitHook hook) { waitHook.store(hook); }

TRkSocketHandle::TRkSocketHandle(TCollection* collection) : TCollectionItem(collection) {
    ResetAddresses(true);
    clientPortMin_ = 0;
    clientPortMax_ = 0;
}

// The stack_ member is destroyed only after this body, so the shared stack still exists while the
// socket is closed.
TRkSocketHandle::~TRkSocketHandle() { TRkSocketHandle::CloseHandleSocket(); }

// The socket itself, the client port range and the overlapped setting are not copied; a source of
// another class is left to the base.
void TRkSocketHandle::Assign(const TPersistent& source) {
    const auto* other = dynamic_cast<const TRkSocketHandle*>(&source);
    if (other == nullptr) {
        TCollectionItem::Assign(source);
        return;
    }
    ip_ = other->ip_;
    port_ = other->port_;
    peerIP_ = other->peerIP_;
    peerPort_ = other->peerPort_;
    ipVersion_ = other->ipVersion_;
}

void TRkSocketHandle::SetIPVersion(TRkIPVersion value) {
    if (value == ipVersion_) return;
    if (hasHandle_) {
        ERkCannotSetIPVersionWhenConnected::RaiseError("Cannot change IPVersion when connected");
    }
    ipVersion_ = value;
}

void TRkSocketHandle::CloseHandleSocket() {
    // Checked twice: the first test avoids the lock when there is nothing to close, the second
    // catches another thread that closed the socket while this one waited for the lock.
    if (!hasHandle_) return;
    std::lock_guard<TRkCriticalSection> guard(handleLock_);
    if (!hasHandle_) return;
    // Cleared before the descriptor is closed, so a thread reading the flag without the lock does
    // not take a number already given back for an open socket.
    hasHandle_ = false;
    SharedStack()->CloseSocketHandle(osHandle_);
    AdoptHandle(Rk_INVALID_SOCKET);
}

void TRkSocketHandle::ConnectToPeer() {
    // A time limit closes the socket from another thread (CloseHandleSocket, under the lock):
    // the handle is taken under the lock too, and a socket already closed is not connected,
    // as its number may belong to a new socket by now.
    TRkStackSocketHandle handle = Rk_INVALID_SOCKET;
    {
        std::lock_guard<TRkCriticalSection> guard(handleLock_);
        if (hasHandle_) handle = osHandle_;
    }
    if (handle == Rk_INVALID_SOCKET) SharedStack()->RaiseSocketErrorCode(Rk_WSAEBADF);
    // Runs without the lock, since holding it here would block the very thread that has to close
    // the socket to end the connect.
    SharedStack()->ConnectSocket(handle, peerIP_, peerPort_, ipVersion_);
    std::lock_guard<TRkCriticalSection> guard(handleLock_);
    if (hasHandle_) {
        RefreshLocalAddress();
        RefreshPeerAddress();
    }
}

void TRkSocketHandle::AllocateHandle(int socketType, int protocol) {
    // AdoptHandle only overwrites the old number, so the old socket has to be closed first. If
    // creation then fails, the object is left without a socket.
    CloseHandleSocket();
    AdoptHandle(
        SharedStack()->CreateSocketHandle(socketType, protocol, ipVersion_, useOverlapped_));
}

bool TRkSocketHandle::TryBindLocal(int port) {
    try {
        SharedStack()->BindSocket(osHandle_, ip_, port, ipVersion_);
        // Reads the bound address back, so that after binding port 0 the port chosen by the system
        // can be seen in port_.
        RefreshLocalAddress();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TRkSocketHandle::BindLocal() {
    // A fixed port wins over the range, and the range counts only when both its ends are set. With
    // port 0 and the range 5000 to 5002, the ports 5002, 5001 and 5000 are tried in that order.
    if (port_ != 0 || clientPortMin_ == 0 || clientPortMax_ == 0) {
        if (!TryBindLocal(port_)) {
            ERkCouldNotBindSocket::RaiseError(
                "Could not bind socket. Address and port are already in use.");
        }
        return;
    }
    if (clientPortMin_ > clientPortMax_) {
        ERkInvalidPortRange::RaiseError(
            FormatText("Invalid Port Range (%d - %d)", {clientPortMin_, clientPortMax_}));
    }
    for (int port = clientPortMax_; port >= clientPortMin_; --port) {
        if (TryBindLocal(port)) return;
    }
    ERkCanNotBindPortInRange::RaiseError(
        FormatText("Can not bind in port range (%d - %d)", {clientPortMin_, clientPortMax_}));
}

void TRkSocketHandle::SetPeerAddress(const std::string& ip, int port, TRkIPVersion ipVersion) {
    peerIP_ = ip;
    peerPort_ = port;
    ipVersion_ = ipVersion;
}

void TRkSocketHandle::SetLocalAddress(const std::string& ip, int port, TRkIPVersion ipVersion) {
    ip_ = ip;
    port_ = port;
    ipVersion_ = ipVersion;
}

int TRkSocketHandle::ReceiveInto(TRkByteArray& buffer) {
    return SharedStack()->ReceiveBytes(osHandle_, buffer);
}

int TRkSocketHandle::SendFrom(const TRkByteArray& buffer, int offset, int size) {
    return SharedStack()->SendBytes(osHandle_, buffer, offset, size);
}

bool TRkSocketHandle::AcceptFrom(TRkStackSocketHandle listenHandle) {
    ResetAddresses(true);
    std::string ip;
    int port = 0;
    TRkIPVersion ipVersion = Rk_IPv4;
    const TRkStackSocketHandle accepted =
        SharedStack()->AcceptConnection(listenHandle, ip, port, ipVersion);
    ipVersion_ = ipVersion;
    AdoptHandle(accepted);
    // Both refreshes query osHandle_, so they must come after AdoptHandle.
    RefreshLocalAddress();
    RefreshPeerAddress();
    return hasHandle_;
}

bool TRkSocketHandle::IsReadable(int timeout) {
    if (!hasHandle_) ERkConnClosedGracefully::RaiseError("Connection Closed Gracefully.");
    return WaitForData(timeout);
}

bool TRkSocketHandle::WaitForData(int timeout) {
    // Without a wait list, that is without a socket, the answer is false at once, and the hook is
    // still told that the wait was idle.
    const bool readable = readWaitList_ && readWaitList_->SelectReadable(timeout);
    if (const TWaitHook hook = waitHook.load()) hook(!readable);
    return readable;
}

void TRkSocketHandle::ResetAddresses(bool resetLocal) {
    // A socket still open here would otherwise be lost without being closed.
    CloseHandleSocket();
    AdoptHandle(Rk_INVALID_SOCKET);
    if (resetLocal) {
        ip_.clear();
        port_ = 0;
    }
    peerIP_.clear();
    peerPort_ = 0;
    // The IP version returns to IPv4 even when the local address is kept; the client port range is
    // not touched.
    ipVersion_ = Rk_IPv4;
}

void TRkSocketHandle::RefreshLocalAddress() { SharedStack()->LocalAddress(osHandle_, ip_, port_); }

void TRkSocketHandle::RefreshPeerAddress() {
    SharedStack()->PeerAddress(osHandle_, peerIP_, peerPort_);
}

// Takes no lock and does not close the previous descriptor; both are up to the caller. The number
// is stored before the flag, so a thread that sees the flag set also finds the new number.
void TRkSocketHandle::AdoptHandle(TRkStackSocketHandle handle) {
    osHandle_ = handle;
    hasHandle_ = handle != Rk_INVALID_SOCKET;
    readWaitList_.reset();
    if (hasHandle_) {
        readWaitList_ = NewSocketList();
        readWaitList_->AddHandle(handle);
    }
}

}  // namespace rook
