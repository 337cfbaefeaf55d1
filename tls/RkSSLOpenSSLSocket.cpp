// One OpenSSL connection on a connected socket (handshake, record reads and writes, the
// closing alert) and the views of its cipher and of a certificate.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "stack/RkStack.h"
#include "tls/RkSSLOpenSSLInternal.h"

namespace rook {

namespace {
bool IsAddressText(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}
}  // namespace

PSSL_CIPHER TRkSSLCipher::Current() const {
    return socket_->Handle() ? OpenSSL.SSL_get_current_cipher(socket_->Handle()) : nullptr;
}

std::string TRkSSLCipher::Name() const {
    PSSL_CIPHER cipher = Current();
    const char* name = cipher ? OpenSSL.SSL_CIPHER_get_name(cipher) : nullptr;
    return name ? name : "";
}

std::string TRkSSLCipher::Description() const {
    PSSL_CIPHER cipher = Current();
    if (!cipher) return "";
    char buffer[1024] = {};
    const char* text = OpenSSL.SSL_CIPHER_description(cipher, buffer, sizeof buffer);
    return text ? text : "";
}

int TRkSSLCipher::Bits() const {
    PSSL_CIPHER cipher = Current();
    int bits = 0;
    if (cipher) OpenSSL.SSL_CIPHER_get_bits(cipher, &bits);
    return bits;
}

std::string TRkSSLCipher::Version() const {
    PSSL_CIPHER cipher = Current();
    const char* version = cipher ? OpenSSL.SSL_CIPHER_get_version(cipher) : nullptr;
    return version ? version : "";
}

namespace {
std::string NameText(PX509_NAME name) {
    if (!name) return "";
    char buffer[1024] = {};
    const char* text = OpenSSL.X509_NAME_oneline(name, buffer, sizeof buffer);
    return text ? text : "";
}
}  // namespace

std::string TRkX509::Subject() const {
    return handle_ ? NameText(OpenSSL.X509_get_subject_name(handle_)) : "";
}

std::string TRkX509::Issuer() const {
    return handle_ ? NameText(OpenSSL.X509_get_issuer_name(handle_)) : "";
}

TRkSSLSocket::TRkSSLSocket(TRkSSLIOHandlerSocketOpenSSL* ownerHandler)
    : ownerHandler_(ownerHandler) {}

TRkSSLSocket::~TRkSSLSocket() {
    if (!handle_ || !OpenSSL.SSL_free) return;
    // The alert goes out only when the socket takes it at once: a peer that stopped reading
    // cannot hold the close.
    if (established_) OpenSSL.SSL_shutdown(handle_);
    OpenSSL.SSL_free(handle_);
    OpenSSL.ERR_clear_error();
}

void TRkSSLSocket::Open(int socketHandle, TRkSSLContext* context) {
    context_ = context;
    OpenSSL.ERR_clear_error();
    handle_ = OpenSSL.SSL_new(context->Handle());
    if (!handle_) {
        RaiseWithReason<ERkOSSLConnectError>(RSSLConnectError);
    }
    if (OpenSSL.SSL_set_ex_data(handle_, 0, this) <= 0) {
        ERkOSSLDataBindingError::RaiseError(RSSLDataBindingError);
    }
    transport_ = std::make_unique<TRkTLSTransport>();
    transport_->SocketHandle = socketHandle;
    PBIO bio = NewTransportBIO(*transport_);
    if (!bio) RaiseWithReason<ERkOSSLDataBindingError>(RSSLDataBindingError);
    // The connection owns the BIO from here on and frees it with itself.
    OpenSSL.SSL_set_bio(handle_, bio, bio);
    socketHandle_ = socketHandle;
}

int TRkSSLSocket::TransportErrno() const {
    return transport_ && transport_->LastErrno != 0 ? transport_->LastErrno : errno;
}

template <class TCall>
int TRkSSLSocket::CallWithin(int timeout, TCall&& call, bool& timedOut) {
    timedOut = false;
    const TRkDeadline deadline = TRkDeadline::After(timeout);
    for (;;) {
        const int result = call();
        if (result > 0) return result;
        const int code = TLSErrorOf(result);
        if (code != ossl::ErrorWantRead && code != ossl::ErrorWantWrite) return result;
        if (deadline.Passed()) {
            timedOut = true;
            OpenSSL.ERR_clear_error();
            return result;
        }
        pollfd ready{socketHandle_,
                     static_cast<short>(code == ossl::ErrorWantRead ? POLLIN : POLLOUT), 0};
        const int wait = deadline.Limited() ? deadline.Left() : -1;
        if (::poll(&ready, 1, wait) < 0 && errno != EINTR) return result;
    }
}

void TRkSSLSocket::ConnectTLS(int socketHandle, TRkSSLContext* context, int timeout) {
    Open(socketHandle, context);
    const std::string host = ownerHandler_ ? ownerHandler_->Host() : "";
    if (!host.empty()) {
        if (OpenSSL.SSL_set1_host(handle_, CText(host)) <= 0) {
            RaiseWithReason<ERkOSSLConnectError>(RSSLConnectError);
        }
        // Server name indication carries names only, never addresses.
        if (!IsAddressText(host)) {
            OpenSSL.SSL_ctrl(handle_, ossl::CtrlSetTLSExtHostName, ossl::TLSExtNameTypeHostName,
                             const_cast<char*>(CText(host)));
        }
    }
    bool timedOut = false;
    // One deadline for the whole handshake: a server that trickles its records in, a byte
    // at a time, cannot hold the connect.
    const int result = CallWithin(
        timeout, [this] { return OpenSSL.SSL_connect(handle_); }, timedOut);
    if (timedOut) {
        if (ownerHandler_) ownerHandler_->ReportTLSStatus("SSL error: handshake timed out");
        ERkReadTimeout::RaiseError(RSReadTimeout);
    }
    if (result <= 0) {
        errno = TransportErrno();
        std::string reason = OpenSSLFailureReason(handle_, result, true);
        if (ownerHandler_) ownerHandler_->ReportTLSStatus("SSL error: " + reason);
        throw ERkOSSLConnectError(RSSLConnectError, reason);
    }
    established_ = true;
    if (ownerHandler_) {
        TRkSSLCipher* cipher = CurrentCipher();
        ownerHandler_->ReportTLSStatus("Cipher: name = " + cipher->Name() + "; " +
                                       "description = " + cipher->Description() + "; " +
                                       "bits = " + IntToText(cipher->Bits()) + "; " +
                                       "version = " + cipher->Version() + "; ");
    }
}

void TRkSSLSocket::AcceptTLS(int socketHandle, TRkSSLContext* context) {
    Open(socketHandle, context);
    bool timedOut = false;
    const int result = CallWithin(
        WaitForever, [this] { return OpenSSL.SSL_accept(handle_); }, timedOut);
    if (result <= 0) {
        errno = TransportErrno();
        throw ERkOSSLAcceptError(RSSLAcceptError, OpenSSLFailureReason(handle_, result, true));
    }
    established_ = true;
}

int TRkSSLSocket::TLSErrorOf(int result) const { return OpenSSL.SSL_get_error(handle_, result); }

bool TRkSSLSocket::HasPendingBytes() const {
    return handle_ &&
           (OpenSSL.SSL_pending(handle_) > 0 || (transport_ && transport_->Buffered() > 0));
}

TRkSSLCipher* TRkSSLSocket::CurrentCipher() {
    if (!cipher_ && handle_) cipher_ = std::make_unique<TRkSSLCipher>(this);
    return cipher_.get();
}

void TRkSSLSocket::RaiseTransferError(int result) {
    const int savedErrno = TransportErrno();
    const int code = TLSErrorOf(result);
    if (code == ossl::ErrorSyscall && savedErrno != 0 && OpenSSL.ERR_peek_error() == 0) {
        // A failure of the socket itself: reported as the socket error it is.
        errno = savedErrno;
        SharedStack()->RaiseLastOsSocketError();
    }
    errno = savedErrno;
    const std::string reason = OpenSSLFailureReason(handle_, result);
    throw ERkOSSLSessionError("SSL error: " + reason, reason);
}

int TRkSSLSocket::ReadTLS(std::uint8_t* buffer, int length, int timeout) {
    bool timedOut = false;
    const int result = CallWithin(
        timeout, [&] { return OpenSSL.SSL_read(handle_, buffer, length); }, timedOut);
    if (result > 0) return result;
    if (timedOut) return -1;
    switch (TLSErrorOf(result)) {
        case ossl::ErrorZeroReturn:
            return 0;
        case ossl::ErrorWantRead:
        case ossl::ErrorWantWrite:
            // The wait for the socket itself failed.
            OpenSSL.ERR_clear_error();
            return -1;
        default:
            RaiseTransferError(result);
    }
}

int TRkSSLSocket::WriteTLS(const std::uint8_t* buffer, int length) {
    bool timedOut = false;
    const int result = CallWithin(
        WaitForever, [&] { return OpenSSL.SSL_write(handle_, buffer, length); }, timedOut);
    if (result > 0) return result;
    if (TLSErrorOf(result) == ossl::ErrorZeroReturn) return 0;
    RaiseTransferError(result);
}

}  // namespace rook
