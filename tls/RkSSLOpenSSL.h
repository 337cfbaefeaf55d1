#pragma once
// The OpenSSL TLS I/O handler with its options, context, per-connection TLS socket, cipher
// view and certificate wrapper. The one-time start of the library and the callbacks OpenSSL
// calls back into are the library's own business (RkSSLOpenSSLInternal.h).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/Classes.h"
#include "common/RkException.h"
#include "common/RkGlobal.h"
#include "tls/RkSSL.h"
#include "tls/RkSSLOpenSSLTypes.h"

namespace rook {

// TLS failures. The message is the fixed text of the failure; Reason() carries what OpenSSL
// reported, when it reported anything.
class ERkOpenSSLError : public ERkException {
public:
    explicit ERkOpenSSLError(const std::string& message, std::string reason = {})
        : ERkException(message), reason_(std::move(reason)) {}
    const std::string& Reason() const { return reason_; }
    RK_RAISING_SHORTCUTS(ERkOpenSSLError)

private:
    std::string reason_;
};

#define RK_DECLARE_OPENSSL_EXCEPTION(Name, Parent)                         \
    class Name : public Parent {                                           \
    public:                                                                \
        explicit Name(const std::string& message, std::string reason = {}) \
            : Parent(message, std::move(reason)) {}                        \
        RK_RAISING_SHORTCUTS(Name)                                         \
    }

RK_DECLARE_OPENSSL_EXCEPTION(ERkOpenSSLLoadError, ERkOpenSSLError);
RK_DECLARE_OPENSSL_EXCEPTION(ERkOSSLCouldNotLoadSSLLibrary, ERkOpenSSLLoadError);
RK_DECLARE_OPENSSL_EXCEPTION(ERkOSSLModeNotSet, ERkOpenSSLError);
RK_DECLARE_OPENSSL_EXCEPTION(ERkOSSLGetMethodError, ERkOpenSSLError);
RK_DECLARE_OPENSSL_EXCEPTION(ERkOSSLCreatingContextError, ERkOpenSSLError);
RK_DECLARE_OPENSSL_EXCEPTION(ERkOSSLLoadingRootCertError, ERkOpenSSLLoadError);
RK_DECLARE_OPENSSL_EXCEPTION(ERkOSSLLoadingCertError, ERkOpenSSLLoadError);
RK_DECLARE_OPENSSL_EXCEPTION(ERkOSSLLoadingKeyError, ERkOpenSSLLoadError);
RK_DECLARE_OPENSSL_EXCEPTION(ERkOSSLSettingCipherError, ERkOpenSSLError);
RK_DECLARE_OPENSSL_EXCEPTION(ERkOSSLDataBindingError, ERkOpenSSLError);
RK_DECLARE_OPENSSL_EXCEPTION(ERkOSSLAcceptError, ERkOpenSSLError);
RK_DECLARE_OPENSSL_EXCEPTION(ERkOSSLConnectError, ERkOpenSSLError);
// A failure inside an established TLS session while reading or writing; the message is
// "SSL error: " and OpenSSL's reason.
RK_DECLARE_OPENSSL_EXCEPTION(ERkOSSLSessionError, ERkOpenSSLError);

inline constexpr const char* RSSLCouldNotLoadSSLLibrary = "Could not load SSL library.";
inline constexpr const char* RSSLModeNotSet = "Mode has not been set.";
inline constexpr const char* RSSLGetMethodError = "Error geting SSL method.";
inline constexpr const char* RSSLCreatingContextError = "Error creating SSL context.";
inline constexpr const char* RSSLLoadingRootCertError = "Could not load root certificate.";
inline constexpr const char* RSSLLoadingCertError = "Could not load certificate.";
inline constexpr const char* RSSLLoadingKeyError = "Could not load key, check password.";
inline constexpr const char* RSSLSettingCipherError = "SetCipher failed.";
inline constexpr const char* RSSLDataBindingError = "Error binding data to SSL socket.";
inline constexpr const char* RSSLAcceptError = "Error accepting connection with SSL.";
inline constexpr const char* RSSLConnectError = "Error connecting with SSL.";

enum TRkSSLVersion : int { sslvSSLv2, sslvSSLv23, sslvSSLv3, sslvTLSv1 };
enum TRkSSLMode : int { sslmUnassigned, sslmClient, sslmServer, sslmBoth };
enum TRkSSLVerifyMode : int { sslvrfPeer, sslvrfFailIfNoPeerCert, sslvrfClientOnce };
// A set of TRkSSLVerifyMode: bit n for value n.
using TRkSSLVerifyModeSet = std::uint8_t;
constexpr TRkSSLVerifyModeSet VerifyModeOf(TRkSSLVerifyMode mode) {
    return static_cast<TRkSSLVerifyModeSet>(1u << mode);
}
constexpr bool VerifyModeHas(TRkSSLVerifyModeSet set, TRkSSLVerifyMode mode) {
    return (set & VerifyModeOf(mode)) != 0;
}

class TRkSSLIOHandlerSocketOpenSSL;

// The published TLS settings of a handler.
class TRkSSLOptions : public TPersistent {
public:
    std::string ClassName() const override { return "TRkSSLOptions"; }
    void Assign(const TPersistent& source) override;

    const std::string& RootCertFile() const { return rootCertFile_; }
    void SetRootCertFile(const std::string& value) { rootCertFile_ = value; }
    const std::string& CertFile() const { return certFile_; }
    void SetCertFile(const std::string& value) { certFile_ = value; }
    const std::string& KeyFile() const { return keyFile_; }
    void SetKeyFile(const std::string& value) { keyFile_ = value; }
    TRkSSLVersion Method() const { return method_; }
    void SetMethod(TRkSSLVersion value) { method_ = value; }
    TRkSSLMode Mode() const { return mode_; }
    void SetMode(TRkSSLMode value) { mode_ = value; }
    TRkSSLVerifyModeSet VerifyMode() const { return verifyMode_; }
    void SetVerifyMode(TRkSSLVerifyModeSet value) { verifyMode_ = value; }
    // Longest chain accepted; 0 leaves OpenSSL's limit in place.
    std::int32_t VerifyDepth() const { return verifyDepth_; }
    void SetVerifyDepth(std::int32_t value) { verifyDepth_ = value; }
    const std::string& VerifyDirs() const { return verifyDirs_; }
    void SetVerifyDirs(const std::string& value) { verifyDirs_ = value; }
    // OpenSSL cipher list; empty keeps OpenSSL's default selection.
    const std::string& CipherList() const { return cipherList_; }
    void SetCipherList(const std::string& value) { cipherList_ = value; }

private:
    std::string rootCertFile_;
    std::string certFile_;
    std::string keyFile_;
    TRkSSLVersion method_ = sslvSSLv23;
    TRkSSLMode mode_ = sslmUnassigned;
    TRkSSLVerifyModeSet verifyMode_ = 0;
    std::int32_t verifyDepth_ = 0;
    std::string verifyDirs_;
    std::string cipherList_;
};

// One OpenSSL context built from a handler's options. Creating the first one of the process
// starts OpenSSL; raises ERkOSSLCouldNotLoadSSLLibrary when that fails.
class TRkSSLContext {
public:
    TRkSSLContext();
    ~TRkSSLContext();
    TRkSSLContext(const TRkSSLContext&) = delete;
    TRkSSLContext& operator=(const TRkSSLContext&) = delete;

    void FreeContext();
    void BuildContext(bool asServer);
    PSSL_METHOD SelectMethod() const;
    void ApplyVerifyMode(TRkSSLVerifyModeSet mode, bool withCallback);
    // Trusts OpenSSL's default roots plus RootCertFile (when set), from a store the process
    // shares among the contexts that trust the same; false when the file does not load.
    bool LoadRootCertificates();
    bool LoadCertificate();
    bool LoadPrivateKey();

    TRkSSLVersion Method = sslvSSLv23;
    TRkSSLMode Mode = sslmUnassigned;
    std::string RootCertFile;
    std::string CertFile;
    std::string KeyFile;
    std::int32_t VerifyDepth = 0;
    TRkSSLVerifyModeSet VerifyMode = 0;
    std::string VerifyDirs;
    std::string CipherList;
    bool ReportStates = false;
    bool AskVerify = false;
    std::int32_t SessionIdContext = 1;
    TRkSSLIOHandlerSocketOpenSSL* OwnerHandler = nullptr;

    // The OpenSSL context, null until BuildContext; the object frees it.
    PSSL_CTX Handle() const { return handle_; }

private:
    PSSL_CTX handle_ = nullptr;
};

class TRkSSLSocket;
struct TRkTLSTransport;

// The negotiated cipher of a TLS socket, read afresh on every request.
class TRkSSLCipher {
public:
    explicit TRkSSLCipher(TRkSSLSocket* socket) : socket_(socket) {}
    std::string Name() const;
    std::string Description() const;
    int Bits() const;
    std::string Version() const;

private:
    PSSL_CIPHER Current() const;
    TRkSSLSocket* socket_;
};

// A certificate handed to the verification event; does not own the certificate.
class TRkX509 {
public:
    explicit TRkX509(PX509 handle) : handle_(handle) {}
    PX509 Handle() const { return handle_; }
    // The subject and issuer names in OpenSSL's one-line form ("/CN=...").
    std::string Subject() const;
    std::string Issuer() const;

private:
    PX509 handle_;
};

// One OpenSSL connection on a connected socket. OpenSSL reaches the socket only through the
// connection's own transport: writes never raise SIGPIPE and nothing ever blocks inside
// OpenSSL, and every receive takes all the socket holds (up to ReadAheadSize bytes), so a
// record arrives in one system call and the records after it often without any.
class TRkSSLSocket {
public:
    static constexpr int ReadAheadSize = 65536;

    explicit TRkSSLSocket(TRkSSLIOHandlerSocketOpenSSL* ownerHandler);
    // Sends the closing alert when the socket takes it at once (without waiting for the
    // peer's) and frees the connection.
    ~TRkSSLSocket();
    TRkSSLSocket(const TRkSSLSocket&) = delete;
    TRkSSLSocket& operator=(const TRkSSLSocket&) = delete;

    // Client handshake; checks the certificate against the owner's Host and sends that name
    // as SNI unless it is an address. Raises ERkOSSLConnectError on failure, ERkReadTimeout
    // "Read Timeout" when the whole handshake took longer than timeout ms (WaitForever: no
    // limit).
    void ConnectTLS(int socketHandle, TRkSSLContext* context, int timeout = WaitForever);
    // Server handshake; no time limit.
    void AcceptTLS(int socketHandle, TRkSSLContext* context);
    // Bytes read into buffer, 0 when the peer closed the session, -1 when no whole record
    // came within timeout ms (WaitForever: no limit), however its bytes trickled in. Raises
    // ERkOSSLSessionError or a socket error.
    int ReadTLS(std::uint8_t* buffer, int length, int timeout = WaitForever);
    // Bytes written, waiting for the socket as long as it takes; raises like ReadTLS. A peer
    // that is gone is the socket error of the failed send, never SIGPIPE.
    int WriteTLS(const std::uint8_t* buffer, int length);
    int TLSErrorOf(int result) const;
    // Whether received bytes wait, inside OpenSSL or read ahead from the socket, that a read
    // takes before it looks at the socket.
    bool HasPendingBytes() const;
    TRkSSLCipher* CurrentCipher();

    TRkSSLIOHandlerSocketOpenSSL* OwnerHandler() const { return ownerHandler_; }
    TRkSSLContext* Context() const { return context_; }
    void SetContext(TRkSSLContext* context) { context_ = context; }
    PSSL Handle() const { return handle_; }

private:
    void Open(int socketHandle, TRkSSLContext* context);
    [[noreturn]] void RaiseTransferError(int result);
    // Runs call (an OpenSSL operation on this connection), waiting on the socket whenever
    // OpenSSL wants it, until the call completes or fails or timeout ms have passed since
    // the start (timedOut then set). Returns the call's last result.
    template <class TCall>
    int CallWithin(int timeout, TCall&& call, bool& timedOut);
    // errno of the transport's last failed send or receive, or errno itself when none failed.
    int TransportErrno() const;

    std::unique_ptr<TRkSSLCipher> cipher_;
    std::unique_ptr<TRkTLSTransport> transport_;
    TRkSSLIOHandlerSocketOpenSSL* ownerHandler_;
    TRkSSLContext* context_ = nullptr;
    PSSL handle_ = nullptr;
    int socketHandle_ = -1;
    bool established_ = false;
};

using TCallbackEvent = std::function<void(const std::string& Msg)>;
using TPasswordEvent = std::function<void(std::string& Password)>;
using TVerifyPeerEvent = std::function<bool(TRkX509* Certificate, bool AOk)>;
using TRkSSLHandlerNotifyEvent = std::function<void(TComponent* ASender)>;

// The I/O handler that carries a connection over TLS through OpenSSL. With PlainMode set the
// bytes pass untouched; clearing it on a connected handler runs the handshake on that
// connection.
class TRkSSLIOHandlerSocketOpenSSL : public TRkSSLIOHandlerSocketBase {
public:
    explicit TRkSSLIOHandlerSocketOpenSSL(TComponent* owner = nullptr);
    ~TRkSSLIOHandlerSocketOpenSSL() override;
    std::string ClassName() const override { return "TRkSSLIOHandlerSocketOpenSSL"; }

    TRkSSLOptions* SSLOptions() const { return sslOptions_; }
    TRkSSLContext* TLSContext() const { return tlsContext_; }
    TRkSSLSocket* TLSSocket() const { return tlsSocket_.get(); }

    bool IsConnected() override;
    void AfterServerAccept() override;
    void CloseHandler() override;
    void ConnectTransport() override;
    // Once TLS was asked for on a connection, no byte passes in the clear: with PlainMode
    // cleared and no TLS session (its handshake failed) every wait and write raises
    // ERkOSSLSessionError and the connection does not count as connected. Records OpenSSL
    // already holds make the connection readable without a look at the socket, which may
    // never become readable for them.
    bool WaitReadable(int timeout) override;
    // Clearing PlainMode on a connected handler runs the handshake; when it fails, PlainMode
    // stays cleared and the connection is unusable (see FillFromSource), never plain again.
    void SetPlainMode(bool value) override;
    // The message of an ERkOpenSSLError with OpenSSL's reason in parentheses, when it gave one.
    std::string HandshakeFailureText(const std::exception& error) const override;
    std::unique_ptr<TRkSSLIOHandlerSocketBase> Duplicate() override;
    void StartTLS() override;

    virtual void NotifySocketConnected();
    virtual void ReportTLSStatus(const std::string& Msg);
    virtual void AskPassword(std::string& Password);
    virtual bool AskVerifyPeer(TRkX509* Certificate, bool AOk);
    // timeout as for TRkSSLSocket::ReadTLS.
    virtual int ReceiveTLS(std::uint8_t* buffer, int length, int timeout);
    virtual int SendTLS(const std::uint8_t* buffer, int length);
    virtual void OpenTLSSession();

    void EnsureContext();

    TCallbackEvent OnStatusInfo;
    TPasswordEvent OnGetPassword;
    TVerifyPeerEvent OnVerifyPeer;
    TRkSSLHandlerNotifyEvent OnSocketConnected;

protected:
    // Through the TLS session once there is one, else straight to the socket.
    int ReceiveChunk(std::uint8_t* into, int length, int timeout) override;
    int SendChunk(const TRkByteArray& bytes, int offset) override;

private:
    // TLS was asked for on the connected socket and there is no session to carry it.
    bool TLSSessionLost() const;
    [[noreturn]] static void RaiseTLSSessionLost();
    bool TLSCarries() const { return !PlainMode() && tlsSocket_ != nullptr; }
    void FreeTLSState();

    TRkSSLOptions* sslOptions_;
    std::unique_ptr<TRkSSLOptions> ownedOptions_;
    TRkSSLContext* tlsContext_ = nullptr;
    std::unique_ptr<TRkSSLContext> ownedContext_;
    std::unique_ptr<TRkSSLSocket> tlsSocket_;
};

}  // namespace rook
