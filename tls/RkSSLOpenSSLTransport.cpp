// The transport of every TLS connection: OpenSSL reads from and writes to the socket only
// through these BIO callbacks, which never block and never raise SIGPIPE, and which take all
// the socket holds in one receive.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "tls/RkSSLOpenSSLInternal.h"

namespace rook {

namespace {

// The BIO method of every connection's transport, made when OpenSSL is started.
std::atomic<PBIO_METHOD> TransportMethod{nullptr};

TRkTLSTransport& TransportOf(PBIO bio) {
    return *static_cast<TRkTLSTransport*>(OpenSSL.BIO_get_data(bio));
}

constexpr int RetryFlags =
    ossl::BIOFlagsRead | ossl::BIOFlagsWrite | ossl::BIOFlagsIOSpecial | ossl::BIOFlagsShouldRetry;

// Runs one send or receive of the transport (transfer, repeated when a signal cut it
// short). A socket that would block marks the BIO for a retry in the direction retryFlag
// names; any other failure keeps its errno for the error report.
template <class TTransfer>
ssize_t TransferOnce(PBIO bio, int retryFlag, TTransfer&& transfer) {
    TRkTLSTransport& transport = TransportOf(bio);
    OpenSSL.BIO_clear_flags(bio, RetryFlags);
    transport.LastErrno = 0;
    ssize_t result;
    do {
        result = transfer(transport);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            OpenSSL.BIO_set_flags(bio, retryFlag | ossl::BIOFlagsShouldRetry);
        } else {
            transport.LastErrno = errno;
        }
    }
    return result;
}

// Never waits: an empty socket is OpenSSL's cue to ask the caller to wait for it.
int ReceiveFromTransport(PBIO bio, char* data, int length) {
    TRkTLSTransport& transport = TransportOf(bio);
    if (data == nullptr || length <= 0) return 0;
    if (transport.Buffered() == 0) {
        transport.Start = transport.End = 0;
        const ssize_t received = TransferOnce(bio, ossl::BIOFlagsRead, [](TRkTLSTransport& t) {
            return ::recv(t.SocketHandle, t.ReadAhead.get(), TRkSSLSocket::ReadAheadSize,
                          MSG_DONTWAIT);
        });
        if (received < 0) return -1;
        if (received == 0) {
            transport.AtEnd = true;
            return 0;
        }
        transport.End = static_cast<std::size_t>(received);
    }
    const std::size_t count = std::min(transport.Buffered(), static_cast<std::size_t>(length));
    std::memcpy(data, transport.ReadAhead.get() + transport.Start, count);
    transport.Start += count;
    return static_cast<int>(count);
}

// MSG_NOSIGNAL: a peer that has gone is a failed send (EPIPE), never a signal that ends
// the process.
int SendToTransport(PBIO bio, const char* data, int length) {
    if (data == nullptr || length <= 0) return 0;
    const ssize_t sent = TransferOnce(bio, ossl::BIOFlagsWrite, [&](TRkTLSTransport& t) {
        return ::send(t.SocketHandle, data, static_cast<std::size_t>(length),
                      MSG_NOSIGNAL | MSG_DONTWAIT);
    });
    return sent < 0 ? -1 : static_cast<int>(sent);
}

long ControlTransport(PBIO bio, int command, long, void* pointer) {
    TRkTLSTransport& transport = TransportOf(bio);
    switch (command) {
        case ossl::BIOCtrlEOF:
            return transport.AtEnd ? 1 : 0;
        case ossl::BIOCtrlPending:
            return static_cast<long>(transport.Buffered());
        case ossl::BIOCtrlWPending:
            return 0;
        case ossl::BIOCtrlFlush:
        case ossl::BIOCtrlDup:
            return 1;
        case ossl::BIOCtrlGetClose:
        case ossl::BIOCtrlSetClose:
            // The socket belongs to the handler, never to OpenSSL.
            return 0;
        case ossl::BIOCtrlGetFd:
            if (pointer != nullptr) *static_cast<int*>(pointer) = transport.SocketHandle;
            return transport.SocketHandle;
        default:
            return 0;
    }
}

}  // namespace

bool MakeTransportMethod() {
    if (TransportMethod != nullptr) return true;
    const int index = OpenSSL.BIO_get_new_index();
    if (index < 0) return false;
    PBIO_METHOD method = OpenSSL.BIO_meth_new(index | ossl::BIOTypeSourceSink, "rook socket");
    if (!method) return false;
    if (OpenSSL.BIO_meth_set_read(method, ReceiveFromTransport) > 0 &&
        OpenSSL.BIO_meth_set_write(method, SendToTransport) > 0 &&
        OpenSSL.BIO_meth_set_ctrl(method, ControlTransport) > 0) {
        TransportMethod = method;
        return true;
    }
    OpenSSL.BIO_meth_free(method);
    return false;
}

void FreeTransportMethod() {
    if (PBIO_METHOD method = TransportMethod.exchange(nullptr); method && OpenSSL.BIO_meth_free) {
        OpenSSL.BIO_meth_free(method);
    }
}

PBIO NewTransportBIO(TRkTLSTransport& transport) {
    PBIO_METHOD method = TransportMethod;
    PBIO bio = method ? OpenSSL.BIO_new(method) : nullptr;
    if (!bio) return nullptr;
    OpenSSL.BIO_set_data(bio, &transport);
    OpenSSL.BIO_set_init(bio, 1);
    return bio;
}

}  // namespace rook
