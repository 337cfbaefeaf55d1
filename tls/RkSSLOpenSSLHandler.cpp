// The I/O handler that carries a connection over TLS: the TLS settings become a context, the
// handshake runs at connect or when plain mode is cleared, and chunks of bytes move through
// the session.
#include "core/RkAntiFreezeBase.h"
#include "tls/RkSSLOpenSSL.h"

namespace rook {

TRkSSLIOHandlerSocketOpenSSL::TRkSSLIOHandlerSocketOpenSSL(TComponent* owner)
    : TRkSSLIOHandlerSocketBase(owner),
      sslOptions_(nullptr),
      ownedOptions_(std::make_unique<TRkSSLOptions>()) {
    sslOptions_ = ownedOptions_.get();
}

TRkSSLIOHandlerSocketOpenSSL::~TRkSSLIOHandlerSocketOpenSSL() {
    // Closing the session reports states; nobody is told of them any more while the handler
    // goes, as the handlers' targets may already be gone.
    OnStatusInfo = nullptr;
    OnGetPassword = nullptr;
    OnVerifyPeer = nullptr;
    FreeTLSState();
}

void TRkSSLIOHandlerSocketOpenSSL::FreeTLSState() {
    tlsSocket_.reset();
    if (!AcceptedPeer()) {
        ownedContext_.reset();
        tlsContext_ = nullptr;
    }
}

void TRkSSLIOHandlerSocketOpenSSL::NotifySocketConnected() {
    if (OnSocketConnected) OnSocketConnected(this);
}

void TRkSSLIOHandlerSocketOpenSSL::ReportTLSStatus(const std::string& Msg) {
    if (OnStatusInfo) OnStatusInfo(Msg);
}

void TRkSSLIOHandlerSocketOpenSSL::AskPassword(std::string& Password) {
    if (OnGetPassword) OnGetPassword(Password);
}

bool TRkSSLIOHandlerSocketOpenSSL::AskVerifyPeer(TRkX509* Certificate, bool AOk) {
    return OnVerifyPeer ? OnVerifyPeer(Certificate, AOk) : AOk;
}

int TRkSSLIOHandlerSocketOpenSSL::ReceiveTLS(std::uint8_t* buffer, int length, int timeout) {
    return tlsSocket_->ReadTLS(buffer, length, timeout);
}

int TRkSSLIOHandlerSocketOpenSSL::SendTLS(const std::uint8_t* buffer, int length) {
    return tlsSocket_->WriteTLS(buffer, length);
}

void TRkSSLIOHandlerSocketOpenSSL::EnsureContext() {
    if (tlsContext_) return;
    auto context = std::make_unique<TRkSSLContext>();
    context->OwnerHandler = this;
    context->RootCertFile = sslOptions_->RootCertFile();
    context->CertFile = sslOptions_->CertFile();
    context->KeyFile = sslOptions_->KeyFile();
    context->VerifyDepth = sslOptions_->VerifyDepth();
    context->VerifyMode = sslOptions_->VerifyMode();
    context->VerifyDirs = sslOptions_->VerifyDirs();
    context->CipherList = sslOptions_->CipherList();
    context->Method = sslOptions_->Method();
    context->Mode = sslOptions_->Mode();
    context->AskVerify = static_cast<bool>(OnVerifyPeer);
    context->ReportStates = static_cast<bool>(OnStatusInfo);
    context->BuildContext(false);
    ownedContext_ = std::move(context);
    tlsContext_ = ownedContext_.get();
}

void TRkSSLIOHandlerSocketOpenSSL::StartTLS() {
    try {
        EnsureContext();
    } catch (const ERkOSSLCouldNotLoadSSLLibrary&) {
        if (!PlainMode()) throw;
    }
    if (!PlainMode()) OpenTLSSession();
}

void TRkSSLIOHandlerSocketOpenSSL::OpenTLSSession() {
    if (!tlsSocket_ || AcceptedPeer()) {
        // Bytes that arrived in the clear before the handshake cannot be trusted as part of
        // the protected session (a reply injected behind the server's agreement to start TLS).
        if (!ReceiveBufferEmpty()) {
            TakeReceiveBufferText();
            throw ERkOSSLConnectError(RSSLConnectError,
                                      "data arrived before the TLS handshake started");
        }
        // The socket becomes the handler's only once its handshake succeeded: a failed one
        // leaves nothing half-open behind.
        auto socket = tlsSocket_ ? std::move(tlsSocket_) : std::make_unique<TRkSSLSocket>(this);
        socket->SetContext(tlsContext_);
        if (AcceptedPeer()) {
            socket->AcceptTLS(Binding()->OsHandle(), tlsContext_);
        } else {
            socket->ConnectTLS(Binding()->OsHandle(), tlsContext_,
                               TRkDeadline::ForWait(WaitDefault, ReadTimeout()).Left());
        }
        tlsSocket_ = std::move(socket);
    }
    StorePlainMode(false);
}

std::string TRkSSLIOHandlerSocketOpenSSL::HandshakeFailureText(const std::exception& error) const {
    const auto* tlsError = dynamic_cast<const ERkOpenSSLError*>(&error);
    if (tlsError == nullptr || tlsError->Reason().empty())
        return TRkSSLIOHandlerSocketBase::HandshakeFailureText(error);
    return tlsError->Message() + " (" + tlsError->Reason() + ")";
}

void TRkSSLIOHandlerSocketOpenSSL::SetPlainMode(bool value) {
    if (value == PlainMode()) return;
    if (!value && HasSocket()) {
        if (!tlsContext_) {
            ERkOSSLCouldNotLoadSSLLibrary::RaiseError(RSSLCouldNotLoadSSLLibrary);
        }
        // From the first handshake byte on, the connection belongs to TLS: a handshake that
        // fails must not leave it plain.
        StorePlainMode(false);
        OpenTLSSession();
        return;
    }
    StorePlainMode(value);
}

void TRkSSLIOHandlerSocketOpenSSL::ConnectTransport() {
    TRkIOHandlerStack::ConnectTransport();
    NotifySocketConnected();
    StartTLS();
}

void TRkSSLIOHandlerSocketOpenSSL::AfterServerAccept() {
    TRkSSLIOHandlerSocketBase::AfterServerAccept();
    try {
        StartTLS();
    } catch (...) {
        CloseHandler();
        throw;
    }
}

void TRkSSLIOHandlerSocketOpenSSL::CloseHandler() {
    FreeTLSState();
    TRkSSLIOHandlerSocketBase::CloseHandler();
}

std::unique_ptr<TRkSSLIOHandlerSocketBase> TRkSSLIOHandlerSocketOpenSSL::Duplicate() {
    auto copy = std::make_unique<TRkSSLIOHandlerSocketOpenSSL>(nullptr);
    copy->SSLOptions()->Assign(*sslOptions_);
    copy->OnStatusInfo = OnStatusInfo;
    copy->OnGetPassword = OnGetPassword;
    copy->OnVerifyPeer = OnVerifyPeer;
    return copy;
}

bool TRkSSLIOHandlerSocketOpenSSL::TLSSessionLost() const {
    return !PlainMode() && !tlsSocket_ && HasSocket();
}

void TRkSSLIOHandlerSocketOpenSSL::RaiseTLSSessionLost() {
    const std::string reason = "no TLS session on this connection";
    throw ERkOSSLSessionError("SSL error: " + reason, reason);
}

bool TRkSSLIOHandlerSocketOpenSSL::IsConnected() {
    if (TLSSessionLost()) return false;
    return TRkSSLIOHandlerSocketBase::IsConnected();
}

bool TRkSSLIOHandlerSocketOpenSSL::WaitReadable(int timeout) {
    if (TLSSessionLost()) RaiseTLSSessionLost();
    if (TLSCarries() && tlsSocket_->HasPendingBytes()) return true;
    return TRkSSLIOHandlerSocketBase::WaitReadable(timeout);
}

int TRkSSLIOHandlerSocketOpenSSL::ReceiveChunk(std::uint8_t* into, int length, int timeout) {
    if (!TLSCarries()) return TRkSSLIOHandlerSocketBase::ReceiveChunk(into, length, timeout);
    return ReceiveTLS(into, length, timeout);
}

int TRkSSLIOHandlerSocketOpenSSL::SendChunk(const TRkByteArray& bytes, int offset) {
    if (TLSSessionLost()) RaiseTLSSessionLost();
    if (!TLSCarries()) return TRkSSLIOHandlerSocketBase::SendChunk(bytes, offset);
    return SendTLS(bytes.data() + offset, static_cast<int>(bytes.size()) - offset);
}

}  // namespace rook
