#pragma once
// The TCP client that knows how a protocol uses TLS: none, from the first byte on a port of
// its own (implicit), or started by a protocol command inside a plain session, either required
// or used when offered. Keeps handler and port consistent with that choice and decides, through
// three events, what a failure to start TLS does.
#include <functional>
#include <memory>
#include <string>

#include "common/Classes.h"
#include "core/RkTCPClient.h"

namespace rook {

class TRkSSLIOHandlerSocketBase;

enum TRkUseTLS { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };

// AContinue: whether the session goes on without TLS.
using TRkOnTLSNegotiationFailure = std::function<void(TComponent* ASender, bool& AContinue)>;

RK_DECLARE_EXCEPTION(ERkTLSClientException, ERkException);
RK_DECLARE_EXCEPTION(ERkTLSClientSSLIOHandlerRequred, ERkTLSClientException);
RK_DECLARE_EXCEPTION(ERkTLSClientCanNotSetWhileConnected, ERkTLSClientException);
RK_DECLARE_EXCEPTION(ERkTLSClientTLSNotAvailable, ERkTLSClientException);
RK_DECLARE_EXCEPTION(ERkTLSClientTLSHandShakeFailed, ERkTLSClientException);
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
    TRkOnTLSNegotiationFailure OnTLSHandshakeFailure;

    // Whether the server announced its start-TLS command.
    virtual bool OffersTLS();
    // Raises ERkTLSClientSSLIOHandlerRequred unless the attached handler is a TLS handler.
    virtual void RequireTLSHandler();
    // After the server agreed to start TLS: runs the handshake on the open connection. Bytes
    // already received then were sent in plain text after the agreement and could be taken as
    // protected, so they close the connection and raise ERkTLSClientUnexpectedData. A failed
    // handshake goes to HandleTLSHandshakeFailure. True when the connection now runs over TLS.
    virtual bool UpgradeToTLS();

    void OpenConnection() override;
    void SetIOHandler(TRkIOHandler* handler) override;
    void Loaded() override;

    // The three failure paths; each closes and raises unless its event lets the session go on.
    void HandleTLSNotOffered();
    void HandleTLSCommandRefused();
    void HandleTLSHandshakeFailure();
    // Close the connection (with the protocol's goodbye) and raise.
    [[noreturn]] void RaiseTLSNotAvailable();
    [[noreturn]] void RaiseTLSCommandFailed();
    [[noreturn]] void RaiseTLSHandshakeFailed();

protected:
    void SetPlainPort(int value) { plainPort_ = value; }
    void SetImplicitTLSPort(int value) { implicitTLSPort_ = value; }
    TRkSSLIOHandlerSocketBase* TLSHandler() const;

private:
    bool ContinueAfter(const TRkOnTLSNegotiationFailure& event, bool preset);
    void CloseIfConnected();

    TRkUseTLS useTLS_ = utNoTLSSupport;
    int plainPort_ = 0;
    int implicitTLSPort_ = 0;
    std::unique_ptr<TStringList> serverCapabilities_;
};

}  // namespace rook
