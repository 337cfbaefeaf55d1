#include "core/RkExplicitTLSClientServerBase.h"

#include "core/RkIOHandlerStack.h"

namespace rook {

TRkExplicitTLSClient::TRkExplicitTLSClient(TComponent* owner)
    : TRkTCPClientCustom(owner), serverCapabilities_(std::make_unique<TStringList>()) {}

TRkExplicitTLSClient::~TRkExplicitTLSClient() = default;

TRkTLSSwitchable* TRkExplicitTLSClient::TLSHandler() const {
    return dynamic_cast<TRkTLSSwitchable*>(IOHandler());
}

void TRkExplicitTLSClient::SetUseTLS(TRkUseTLS value) {
    if (IsConnected())
        ERkTLSClientCanNotSetWhileConnected::RaiseError(RSTLSCanNotSetWhileConnected);
    if (BeingLoaded()) {
        useTLS_ = value;
        return;
    }
    if (value != utNoTLSSupport) RequireTLSHandler();
    if (value == useTLS_) return;
    if (value == utUseImplicitTLS) {
        if (Port() == plainPort_) SetPort(implicitTLSPort_);
    } else if (Port() == implicitTLSPort_) {
        SetPort(plainPort_);
    }
    useTLS_ = value;
}

bool TRkExplicitTLSClient::OffersTLS() { return false; }

void TRkExplicitTLSClient::RequireTLSHandler() {
    if (TLSHandler() == nullptr) ERkTLSClientSSLIOHandlerRequred::RaiseError(RSTLSHandlerRequired);
}

void TRkExplicitTLSClient::OpenConnection() {
    RaiseIfConnected();
    // The TLS handler may have been destroyed while attached; a default plain handler must
    // not take its place.
    if (useTLS_ != utNoTLSSupport) RequireTLSHandler();
    if (TRkTLSSwitchable* tls = TLSHandler()) tls->SetPlainMode(useTLS_ != utUseImplicitTLS);
    TRkTCPClientCustom::OpenConnection();
}

void TRkExplicitTLSClient::SetIOHandler(TRkIOHandler* handler) {
    TRkTCPClientCustom::SetIOHandler(handler);
    if (TLSHandler() == nullptr && useTLS_ != utNoTLSSupport) SetUseTLS(utNoTLSSupport);
}

void TRkExplicitTLSClient::Loaded() {
    TRkTCPClientCustom::Loaded();
    if (TLSHandler() == nullptr) SetUseTLS(utNoTLSSupport);
}

bool TRkExplicitTLSClient::UpgradeToTLS() {
    TRkTLSSwitchable* tls = TLSHandler();
    if (tls == nullptr) return false;
    if (!IOHandler()->ReceiveBufferEmpty()) {
        // No goodbye is said: a QUIT would read the bytes as its reply.
        DropConnection();
        ERkTLSClientUnexpectedData::RaiseError(RSTLSUnexpectedData);
    }
    std::string message;
    std::string reason;
    std::exception_ptr cause;
    try {
        tls->SetPlainMode(false);
        return true;
    } catch (const std::exception& e) {
        message = e.what();
        reason = tls->HandshakeFailureText(e);
        cause = std::current_exception();
    }
    RaiseTLSHandshakeFailed(reason, cause, message);
}

void TRkExplicitTLSClient::DropConnection() {
    if (IOHandler() != nullptr) IOHandler()->TakeReceiveBufferText();
    CloseConnection(false);
}

bool TRkExplicitTLSClient::ContinueAfter(const TRkOnTLSNegotiationFailure& event, bool preset) {
    bool continueSession = preset;
    if (event) event(this, continueSession);
    return continueSession;
}

void TRkExplicitTLSClient::HandleTLSNotOffered() {
    if (useTLS_ == utUseRequireTLS) RaiseTLSNotAvailable();
    if (OnTLSNotOffered && !ContinueAfter(OnTLSNotOffered, true)) RaiseTLSNotAvailable();
}

void TRkExplicitTLSClient::HandleTLSCommandRefused() {
    if (useTLS_ == utUseRequireTLS) RaiseTLSNotAvailable();
    if (!ContinueAfter(OnTLSCommandRefused, false)) RaiseTLSCommandFailed();
}

void TRkExplicitTLSClient::CloseIfConnected() {
    if (!IsConnected()) return;
    try {
        CloseConnection();
    } catch (const std::exception&) {
        // The connection is closed either way; the caller needs the TLS decision, not the
        // failed goodbye.
    }
}

void TRkExplicitTLSClient::RaiseTLSNotAvailable() {
    CloseIfConnected();
    ERkTLSClientTLSNotAvailable::RaiseError(RSTLSNotAvailable);
}

void TRkExplicitTLSClient::RaiseTLSCommandFailed() {
    CloseIfConnected();
    ERkTLSClientTLSNotAvailable::RaiseError(RSTLSCommandFailed);
}

void TRkExplicitTLSClient::RaiseTLSHandshakeFailed(const std::string& reason,
                                                   std::exception_ptr cause,
                                                   const std::string& message) {
    DropConnection();
    // The server offered and accepted TLS: a handshake that then fails (an untrusted
    // certificate, a wrong host name) is reported as the handshake's own failure, as on the
    // implicit-TLS port, not as TLS missing from the server.
    ERkTLSClientTLSHandShakeFailed failure(message.empty() ? RSTLSNotAvailable : message, reason);
    failure.SetCause(std::move(cause));
    throw failure;
}

}  // namespace rook
