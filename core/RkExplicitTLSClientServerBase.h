#pragma once
// The TCP client that knows how a protocol uses TLS: none, from the first byte on a port of
// its own (implicit), or started by a protocol command inside a plain session, either required
// or used when offered. Keeps handler and port consistent with that choice and decides, through
// three events, what a failure to start TLS does.
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "common/Classes.h"
#include "core/RkTCPClient.h"

namespace rook {

class TRkTLSSwitchable;

enum TRkUseTLS { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };

// AContinue: whether the session goes on without TLS.
using TRkOnTLSNegotiationFailure = std::function<void(TComponent* ASender, bool& AContinue)>;

RK_DECLARE_EXCEPTION(ERkTLSClientException, ERkException);
RK_DECLARE_EXCEPTION(ERkTLSClientSSLIOHandlerRequred, ERkTLSClientException);
RK_DECLARE_EXCEPTION(ERkTLSClientCanNotSetWhileConnected, ERkTLSClientException);
RK_DECLARE_EXCEPTION(ERkTLSClientTLSNotAvailable, ERkTLSClientException);
// Reason() tells why the handshake failed, as the TLS handler reported it.
class ERkTLSClientTLSHandShakeFailed : public ERkTLSClientException {
public:
    explicit ERkTLSClientTLSHandShakeFailed(const std::string& message, std::string reason = {})
        : ERkTLSClientException(message), reason_(std::move(reason)) {}
    const std::string& Reason() const { return reason_; }
    RK_RAISING_SHORTCUTS(ERkTLSClientTLSHandShakeFailed)

private:
    std::string reason_;
};
// The server sent bytes between its agreement to start TLS and the handshake.
RK_DECLARE_EXCEPTION(ERkTLSClientUnexpectedData, ERkTLSClientException);

inline constexpr const char* RSTLSHandlerRequired = "SSL IOHandler is required for this setting";
inline constexpr const char* RSTLSCanNotSetWhileConnected =
    "This value can not be set while the client is connected.";
inline constexpr const char* RSTLSNotAvailable = "SSL is not available on this server.";
inline constexpr const char* RSTLSCommandFailed = "Start SSL negotiation command failed.";
inline constexpr const char* RSTLSUnexpectedData =
    "The server sent data before the TLS handshake; connection closed.";

class TRkExplicitTLSClient : public TRkTCPClientCustom {
public:
    explicit TRkExplicitTLSClient(TComponent* owner = nullptr);
    ~TRkExplicitTLSClient() override;
    std::string ClassName() const override { return "TRkExplicitTLSClient"; }

    TRkUseTLS UseTLS() const { return useTLS_; }
    // Only while not connected. Any TLS mode needs a TLS handler. Moves Port between
    // PlainPort and ImplicitTLSPort; a port that is neither stays.
    virtual void SetUseTLS(TRkUseTLS value);
    int PlainPort() const { return plainPort_; }
    int ImplicitTLSPort() const { return implicitTLSPort_; }
    TStringList& ServerCapabilities() { return *serverCapabilities_; }
    const TStringList& ServerCapabilities() const { return *serverCapabilities_; }

    TRkOnTLSNegotiationFailure OnTLSNotOffered;
    TRkOnTLSNegotiationFailure OnTLSCommandRefused;

    // Whether the server announced its start-TLS command.
    virtual bool OffersTLS();
    // Raises ERkTLSClientSSLIOHandlerRequred unless the attached handler is a TLS handler.
    virtual void RequireTLSHandler();
    // After the server agreed to start TLS: runs the handshake on the open connection. Bytes
    // already received then were sent in plain text after the agreement and could be taken as
    // protected, so they close the connection and raise ERkTLSClientUnexpectedData. A failed
    // handshake goes to RaiseTLSHandshakeFailed. True when the connection now runs over TLS.
    virtual bool UpgradeToTLS();

    // Raises ERkAlreadyConnected while connected, and ERkTLSClientSSLIOHandlerRequred when
    // UseTLS asks for TLS and no TLS handler is attached (it was destroyed): nothing is
    // changed and nothing is sent then. Otherwise puts the TLS handler into the mode's plain
    // or TLS mode and connects.
    void OpenConnection() override;
    void SetIOHandler(TRkIOHandler* handler) override;
    void Loaded() override;

    // The failure paths before the handshake; each closes and raises unless its event lets
    // the session go on in plain text.
    void HandleTLSNotOffered();
    void HandleTLSCommandRefused();
    // Close the connection (with the protocol's goodbye) and raise.
    [[noreturn]] void RaiseTLSNotAvailable();
    [[noreturn]] void RaiseTLSCommandFailed();
    // A failed handshake leaves a connection that neither side can use: its unread bytes are
    // dropped, it is closed without a goodbye (which could only go out in the clear) and
    // ERkTLSClientTLSHandShakeFailed is raised with reason, and the handshake's own failure
    // as its Cause, whatever the mode. No event can keep such a session. The message is the
    // handshake failure's own (message), or RSTLSNotAvailable when none is given.
    [[noreturn]] void RaiseTLSHandshakeFailed(const std::string& reason, std::exception_ptr cause,
                                              const std::string& message = "");

protected:
    // Closes without a goodbye, dropping what the handler received and nobody read: for a
    // connection whose byte stream is out of step with the protocol.
    void DropConnection();
    void SetPlainPort(int value) { plainPort_ = value; }
    void SetImplicitTLSPort(int value) { implicitTLSPort_ = value; }
    // The attached handler when it can carry the connection over TLS, else null.
    TRkTLSSwitchable* TLSHandler() const;

private:
    bool ContinueAfter(const TRkOnTLSNegotiationFailure& event, bool preset);
    void CloseIfConnected();

    TRkUseTLS useTLS_ = utNoTLSSupport;
    int plainPort_ = 0;
    int implicitTLSPort_ = 0;
    std::unique_ptr<TStringList> serverCapabilities_;
};

}  // namespace rook
