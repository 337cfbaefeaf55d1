/*
 * Carries a socket connection over TLS through an OpenSSL library bound at run time. The first
 * context starts the library, which also creates the BIO method that the connections share. On
 * connecting, the handler copies its options into a context, then opens a session whose BIO
 * receives and sends on the handler's socket without blocking. Reads and writes pass from the
 * handler to the session, which repeats the OpenSSL call and polls the socket between attempts.
 * OpenSSL calls back for status, passphrases and certificates, and finds the handler through
 * pointers stored in the connection or context.
 */
#include "tls/RkSSLOpenSSL.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/RkGlobal.h"
#include "core/RkAntiFreezeBase.h"
#include "core/RkIOHandler.h"
#include "stack/RkSocketHandle.h"
#include "stack/RkStack.h"

namespace rook {

// Counts contexts made since the last start. Zero tells the next TRkSSLContext to start the
// library; destroying a context does not lower the count, while StopOpenSSL resets it.
std::atomic<std::int32_t> ContextsCreated{0};

namespace {

// One lock per context-level callback: at most one of each kind runs at a time.
TRkCriticalSection StatusLock;
TRkCriticalSection PasswordLock;
TRkCriticalSection VerifyLock;

struct TLibraryLocks {
    std::mutex Guard;
    // Held by pointer so that a lock handed out by LibraryLock keeps its address when the vector
    // grows.
    std::vector<std::unique_ptr<TRkCriticalSection>> Locks;
};

// Never destroyed, like the binding: StopOpenSSL runs at program end.
TLibraryLocks& LibraryLocks() {
    static TLibraryLocks* locks = new TLibraryLocks;
    return *locks;
}

// Serialises start and stop, so that two threads making the first contexts cannot both create the
// BIO method.
std::mutex StartGuard;

// Text of every entry of OpenSSL's error queue, oldest first; empties the queue.
std::string TakeErrorQueue() {
    std::string text;
    while (unsigned long code = OpenSSL.ERR_get_error()) {
        // OpenSSL returns null for a code that has no reason text; the generic form with the
        // number is used then.
        const char* reason = OpenSSL.ERR_reason_error_string(code);
        std::string entry;
        if (reason) {
            entry = reason;
        } else {
            char buffer[256];
            OpenSSL.ERR_error_string_n(code, buffer, sizeof buffer);
            entry = buffer;
        }
        // Drops an entry whose text already occurs, also as part of a longer one: after "bad
        // record mac", a second "bad record mac" adds nothing.
        if (text.find(entry) != std::string::npos) continue;
        if (!text.empty()) text += "; ";
        text += entry;
    }
    return text;
}

// The one place that turns an OpenSSL failure into words: the result of a call on ssl (or
// of a context operation when ssl is null), read before anything else touches the queue. A
// failed handshake also names the certificate check that failed, if one did.
std::string OpenSSLFailureReason(PSSL ssl, int result, bool handshake = false) {
    // Saved first, since the OpenSSL calls below may overwrite errno. SSL_get_error must also run
    // before TakeErrorQueue, because it looks at the queue to classify the failure.
    const int savedErrno = errno;
    const int code = ssl ? OpenSSL.SSL_get_error(ssl, result) : ossl::ErrorSSL;
    std::string reason = TakeErrorQueue();
    if (ssl && handshake) {
        const long verify = OpenSSL.SSL_get_verify_result(ssl);
        // Zero is OpenSSL's "verified" result. Otherwise the two texts are joined, for example
        // "certificate verify failed: self-signed certificate".
        if (verify != 0) {
            std::string verifyText = OpenSSL.X509_verify_cert_error_string(verify);
            reason = reason.empty() ? verifyText : reason + ": " + verifyText;
        }
    }
    if (!reason.empty()) return reason;
    // Reached only when the queue was empty and no certificate check failed, so the kind of error
    // is all there is to describe.
    switch (code) {
        case ossl::ErrorZeroReturn:
            return "the peer closed the TLS session";
        case ossl::ErrorWantRead:
        case ossl::ErrorWantWrite:
            return "no answer from the peer within the time limit";
        case ossl::ErrorSyscall:
            if (savedErrno != 0) return std::strerror(savedErrno);
            return "the peer closed the connection";
        default:
            return FormatText("OpenSSL error %d", {code});
    }
}

// Raises E with its fixed message and what OpenSSL queued about a context operation.
template <class E>
[[noreturn]] void RaiseWithReason(const char* message) {
    // The null connection skips SSL_get_error, and the text comes from the error queue. Call this
    // directly after the failed operation, before another OpenSSL call changes the queue.
    throw E(message, OpenSSLFailureReason(nullptr, 0));
}

// Owned, NUL-terminated copy for one call.
const char* CText(const std::string& text) { return text.c_str(); }

bool IsAddressText(const std::string& host) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms. The parsed value is
    // dropped; only whether the text parses matters.
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

TRkSSLSocket* SocketOf(const ssl_st* ssl) {
    // Slot 0 is filled by TRkSSLSocket::Open. Until then the result is null, so the callbacks test
    // it.
    return static_cast<TRkSSLSocket*>(OpenSSL.SSL_get_ex_data(ssl, 0));
}

// Releases the binding when the program ends.
struct TOpenSSLModuleEnd {
    // Being defined after StartGuard in the same file, this object is destroyed before it, and
    // StopOpenSSL can still take that lock.
    ~TOpenSSLModuleEnd() { StopOpenSSL(); }
} OpenSSLModuleEnd;

}  // namespace

// What OpenSSL's reads and writes of one connection go through: the socket, and the bytes
// received from it that OpenSSL has not asked for yet.
struct TRkTLSTransport {
    // The handler's descriptor, copied by Open; the transport uses it but does not close it.
    int SocketHandle = -1;
    std::unique_ptr<std::uint8_t[]> ReadAhead =
        std::make_unique<std::uint8_t[]>(TRkSSLSocket::ReadAheadSize);
    std::size_t Start = 0;  // first byte not yet handed to OpenSSL
    std::size_t End = 0;    // end of the received bytes
    bool AtEnd = false;     // the peer closed its side: a receive returned 0
    int LastErrno = 0;      // errno of the last send or receive, 0 when it did not fail

    // Start cannot pass End, because each hand-out is capped at this count. With Start 100 and End
    // 1500, 1400 bytes are waiting.
    std::size_t Buffered() const { return End - Start; }
};

namespace {

// The BIO method of every connection's transport, made when OpenSSL is started.
std::atomic<PBIO_METHOD> TransportMethod{nullptr};

TRkTLSTransport& TransportOf(PBIO bio) {
    // Open stores this pointer before it gives the BIO to the connection, so the BIO callbacks can
    // use it without a test.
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
    // Marks left from an earlier transfer must go first: SSL_get_error reads them to tell "wait
    // and retry" from a real failure.
    OpenSSL.BIO_clear_flags(bio, RetryFlags);
    transport.LastErrno = 0;
    ssize_t result;
    do {
        result = transfer(transport);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // POSIX allows the two codes to differ, so both are tested. This case leaves LastErrno at
        // 0, as waiting is not a failure.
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
    // The socket is asked only when the earlier bytes are used up. Leftovers are handed out first,
    // which keeps the stream in order and lets both positions restart at 0.
    if (transport.Buffered() == 0) {
        transport.Start = transport.End = 0;
        const ssize_t received = TransferOnce(bio, ossl::BIOFlagsRead, [](TRkTLSTransport& t) {
            return ::recv(t.SocketHandle, t.ReadAhead.get(), TRkSSLSocket::ReadAheadSize,
                          MSG_DONTWAIT);
        });
        // End is still 0 here, so a failed receive leaves an empty buffer and the next call tries
        // the socket again.
        if (received < 0) return -1;
        if (received == 0) {
            // Kept because OpenSSL asks about the end of the stream separately, through the
            // BIOCtrlEOF command.
            transport.AtEnd = true;
            return 0;
        }
        transport.End = static_cast<std::size_t>(received);
    }
    // One receive can serve several requests. If 1400 bytes arrive and OpenSSL asks for a 5-byte
    // record header, Start moves to 5 and the record's body is then taken from memory without
    // another system call.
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
    // The socket may take fewer bytes than offered. OpenSSL gets the true count and offers the
    // rest in a further call.
    return sent < 0 ? -1 : static_cast<int>(sent);
}

// Answers OpenSSL's questions about the transport. An unknown command gets 0, which stands for
// "not supported".
long ControlTransport(PBIO bio, int command, long, void* pointer) {
    TRkTLSTransport& transport = TransportOf(bio);
    switch (command) {
        case ossl::BIOCtrlEOF:
            return transport.AtEnd ? 1 : 0;
        case ossl::BIOCtrlPending:
            return static_cast<long>(transport.Buffered());
        case ossl::BIOCtrlWPending:
            // Sends go straight to the socket, so no outgoing bytes are ever held here.
            return 0;
        // There is nothing to flush, but success must be reported: OpenSSL flushes during the
        // handshake and takes 0 as a failure.
        case ossl::BIOCtrlFlush:
        case ossl::BIOCtrlDup:
            return 1;
        case ossl::BIOCtrlGetClose:
        case ossl::BIOCtrlSetClose:
            // The socket belongs to the handler, never to OpenSSL.
            return 0;
        case ossl::BIOCtrlGetFd:
            // OpenSSL's convention for this command gives the descriptor both through the optional
            // pointer and as the result.
            if (pointer != nullptr) *static_cast<int*>(pointer) = transport.SocketHandle;
            return transport.SocketHandle;
        default:
            return 0;
    }
}

bool MakeTransportMethod() {
    const int index = OpenSSL.BIO_get_new_index();
    if (index < 0) return false;
    // A BIO type is a fresh index combined with class bits; source/sink marks the end of a BIO
    // chain, with no further BIO below it.
    PBIO_METHOD method = OpenSSL.BIO_meth_new(index | ossl::BIOTypeSourceSink, "rook socket");
    if (!method) return false;
    if (OpenSSL.BIO_meth_set_read(method, ReceiveFromTransport) > 0 &&
        OpenSSL.BIO_meth_set_write(method, SendToTransport) > 0 &&
        OpenSSL.BIO_meth_set_ctrl(method, ControlTransport) > 0) {
        // Published only after the three callbacks are set, because Open reads this pointer
        // without taking StartGuard.
        TransportMethod = method;
        return true;
    }
    OpenSSL.BIO_meth_free(method);
    return false;
}

}  // namespace

// ---- Start-up and process-wide callbacks ----

void AddOpenSSLImplementation(TRkSSLRegistry& registry) {
    // Registering loads nothing: the library is bound when the first context is constructed. The
    // lambda captures nothing, which lets it convert to the plain function pointer that the entry
    // stores.
    registry.AddTLSImplementation(
        "OpenSSL", "The OpenSSL Project", "OpenSSL is distributed under the Apache License 2.0.",
        "TLS through the system's OpenSSL 3 libraries, loaded at run time.",
        "https://www.openssl.org/",
        [](TComponent* owner) -> TRkSSLIOHandlerSocketBase* {
            return new TRkSSLIOHandlerSocketOpenSSL(owner);
        },
        nullptr);
}

void InstallLibraryLocks(int count) {
    TLibraryLocks& locks = LibraryLocks();
    std::lock_guard guard(locks.Guard);
    // The position in the list is the lock number that OpenSSL later passes to
    // LibraryLockCallback.
    for (int i = 0; i < count; ++i) locks.Locks.push_back(std::make_unique<TRkCriticalSection>());
}

TRkCriticalSection* LibraryLock(int n) {
    TLibraryLocks& locks = LibraryLocks();
    std::lock_guard guard(locks.Guard);
    // After StopOpenSSL has cleared the list, every number is out of range and gets null, which
    // the callback takes as nothing to do.
    if (n < 0 || n >= static_cast<int>(locks.Locks.size())) return nullptr;
    // Guard covers the lookup only. The caller enters the returned lock after Guard is released,
    // so a thread waiting for one lock does not stop others from finding theirs.
    return locks.Locks[static_cast<std::size_t>(n)].get();
}

bool StartOpenSSL() {
    std::lock_guard guard(StartGuard);
    if (!BindOpenSSL()) return false;
    // Entry points that a build of the library may lack are tested before use, here and below.
    if (OpenSSL.RAND_screen) OpenSSL.RAND_screen();
    const int started =
        OpenSSL.OPENSSL_init_ssl(ossl::InitLoadSSLStrings | ossl::InitLoadCryptoStrings, nullptr);
    // Builds that still leave locking to the application get the legacy callbacks.
    if (OpenSSL.CRYPTO_set_locking_callback && OpenSSL.CRYPTO_num_locks) {
        OpenSSL.CRYPTO_set_locking_callback(LibraryLockCallback);
        InstallLibraryLocks(OpenSSL.CRYPTO_num_locks());
    }
    if (OpenSSL.CRYPTO_set_id_callback) OpenSSL.CRYPTO_set_id_callback(CallingThreadIdCallback);
    // A method left from an earlier start is kept. False makes the TRkSSLContext constructor raise
    // its "could not load" error, whichever step failed.
    return started > 0 && (TransportMethod != nullptr || MakeTransportMethod());
}

void StopOpenSSL() {
    std::lock_guard guard(StartGuard);
    {
        TLibraryLocks& locks = LibraryLocks();
        std::lock_guard listGuard(locks.Guard);
        locks.Locks.clear();
    }
    // Makes the next context start the library again.
    ContextsCreated = 0;
    // The pointer is taken out before it is freed, so a later Open finds null and raises an error.
    // This has to come before UnbindOpenSSL, since the freeing function is reached through the
    // binding; its own test covers a library that was not bound.
    if (PBIO_METHOD method = TransportMethod.exchange(nullptr); method && OpenSSL.BIO_meth_free) {
        OpenSSL.BIO_meth_free(method);
    }
    UnbindOpenSSL();
}

void LibraryLockCallback(int mode, int n, const char*, int) {
    TRkCriticalSection* lock = LibraryLock(n);
    if (!lock) return;
    // OpenSSL uses one callback for both directions: with the lock bit set it wants the lock
    // entered, without it left.
    if (mode & ossl::LockFlag) {
        lock->Enter();
    } else {
        lock->Leave();
    }
}

unsigned long CallingThreadIdCallback() { return static_cast<unsigned long>(ThisThreadId()); }

void TLSStateCallback(const ssl_st* ssl, int, int) {
    // Held while the handler's OnStatusInfo runs, so a slow event delays the state reports of
    // other connections as well.
    std::lock_guard lock(StatusLock);
    TRkSSLSocket* socket = SocketOf(ssl);
    if (!socket || !socket->OwnerHandler()) return;
    try {
        socket->OwnerHandler()->ReportTLSStatus(
            FormatText("SSL status: \"%s\"", {OpenSSL.SSL_state_string_long(ssl)}));
    } catch (...) {
        // An exception must not unwind through OpenSSL; a status report is not essential.
    }
}

// OpenSSL calls this while it loads an encrypted private key, and expects the passphrase in buffer
// and its length as the result. The userdata is the TRkSSLContext that BuildContext registered.
int KeyPassphraseCallback(char* buffer, int size, int, void* userdata) {
    std::lock_guard lock(PasswordLock);
    if (!buffer || size <= 0) return 0;
    std::string pass;
    auto* context = static_cast<TRkSSLContext*>(userdata);
    try {
        if (context && context->OwnerHandler) context->OwnerHandler->AskPassword(pass);
    } catch (...) {
        // An event that throws counts as an empty passphrase, as the exception must not pass
        // through OpenSSL's C code.
        pass.clear();
    }
    // One byte is kept for the terminating NUL: with a size of 8, a passphrase of 10 characters is
    // cut to 7.
    const std::size_t count = std::min(pass.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, pass.data(), count);
    buffer[count] = '\0';
    std::fill(pass.begin(), pass.end(), '\0');
    return static_cast<int>(count);
}

// Called for certificates of the peer's chain as OpenSSL checks them; 1 lets the check go on and 0
// ends it. preverifyOk is OpenSSL's own finding. The result of AskVerifyPeer replaces it, so an
// OnVerifyPeer event has the last word in both directions.
int PeerCertificateCallback(int preverifyOk, x509_store_ctx_st* storeContext) {
    std::lock_guard lock(VerifyLock);
    bool verdict = false;
    try {
        TRkX509 certificate(OpenSSL.X509_STORE_CTX_get_current_cert(storeContext));
        // OpenSSL keeps the connection in the store context under this index; from there SocketOf
        // leads to the session and its handler.
        auto* ssl = static_cast<const ssl_st*>(OpenSSL.X509_STORE_CTX_get_ex_data(
            storeContext, OpenSSL.SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (!ssl) return preverifyOk;
        TRkSSLSocket* socket = SocketOf(ssl);
        if (!socket || !socket->OwnerHandler()) return preverifyOk;
        const int depth = OpenSSL.X509_STORE_CTX_get_error_depth(storeContext);
        const int limit = socket->Context() ? socket->Context()->VerifyDepth : 0;
        bool ok = preverifyOk > 0;
        // Depth 0 is the peer's own certificate, and issuers count upwards. With a limit of 2, a
        // certificate at depth 3 is put to the handler as not acceptable even if OpenSSL passed
        // it; a limit of 0 switches this test off.
        if (limit > 0 && depth > limit) ok = false;
        verdict = socket->OwnerHandler()->AskVerifyPeer(&certificate, ok);
    } catch (...) {
        // An event that throws refuses the certificate.
        verdict = false;
    }
    return verdict ? 1 : 0;
}

// ---- Options ----

void TRkSSLOptions::Assign(const TPersistent& source) {
    const auto* options = dynamic_cast<const TRkSSLOptions*>(&source);
    if (!options) {
        TPersistent::Assign(source);
        return;
    }
    // Duplicate copies options through this method, so a new option field needs a line here or the
    // duplicate keeps its default.
    rootCertFile_ = options->rootCertFile_;
    certFile_ = options->certFile_;
    keyFile_ = options->keyFile_;
    method_ = options->method_;
    mode_ = options->mode_;
    verifyMode_ = options->verifyMode_;
    verifyDepth_ = options->verifyDepth_;
    verifyDirs_ = options->verifyDirs_;
    cipherList_ = options->cipherList_;
}

// ---- Context ----

TRkSSLContext::TRkSSLContext() {
    // The count is raised only after a successful start. When loading fails it stays at zero, and
    // the next context tries again.
    if (ContextsCreated <= 0 && !StartOpenSSL()) {
        ERkOSSLCouldNotLoadSSLLibrary::RaiseError(RSSLCouldNotLoadSSLLibrary);
    }
    ++ContextsCreated;
}

TRkSSLContext::~TRkSSLContext() { FreeContext(); }

void TRkSSLContext::FreeContext() {
    // OpenSSL counts references to a context, so a connection still using it keeps it alive after
    // this call.
    if (handle_ && OpenSSL.SSL_CTX_free) OpenSSL.SSL_CTX_free(handle_);
    handle_ = nullptr;
}

PSSL_METHOD TRkSSLContext::SelectMethod() const {
    if (Mode == sslmUnassigned) ERkOSSLModeNotSet::RaiseError(RSSLModeNotSet);
    using TMethodEntry = PSSL_METHOD (*)();
    // Method indexes the row and Mode minus sslmClient the column, so both enumerations must keep
    // the order used here. Mode sslmClient gives column 0, the client method of the chosen row.
    TMethodEntry table[4][3] = {
        {OpenSSL.SSLv2_client_method, OpenSSL.SSLv2_server_method, OpenSSL.SSLv2_method},
        {OpenSSL.TLS_client_method, OpenSSL.TLS_server_method, OpenSSL.TLS_method},
        {OpenSSL.SSLv3_client_method, OpenSSL.SSLv3_server_method, OpenSSL.SSLv3_method},
        {OpenSSL.TLSv1_client_method, OpenSSL.TLSv1_server_method, OpenSSL.TLSv1_method},
    };
    // Must come before the table is read, as other values would index outside it. An unassigned
    // mode was already refused above with an error of its own.
    if (Method < sslvSSLv2 || Method > sslvTLSv1 || Mode < sslmClient || Mode > sslmBoth) {
        ERkOSSLGetMethodError::RaiseError(RSSLGetMethodError);
    }
    // The SSL 2 and SSL 3 methods are gone from current builds: their slots stay empty.
    TMethodEntry entry = table[Method][Mode - sslmClient];
    // An empty slot and an entry that returns null end in the same error.
    PSSL_METHOD method = entry ? entry() : nullptr;
    if (!method) ERkOSSLGetMethodError::RaiseError(RSSLGetMethodError);
    return method;
}

void TRkSSLContext::ApplyVerifyMode(TRkSSLVerifyModeSet mode, bool withCallback) {
    if (!handle_) return;
    int flags = 0;
    if (VerifyModeHas(mode, sslvrfPeer)) flags |= ossl::VerifyPeer;
    if (VerifyModeHas(mode, sslvrfFailIfNoPeerCert)) flags |= ossl::VerifyFailIfNoPeerCert;
    if (VerifyModeHas(mode, sslvrfClientOnce)) flags |= ossl::VerifyClientOnce;
    // Without the callback, OpenSSL's own result for each certificate decides.
    OpenSSL.SSL_CTX_set_verify(handle_, flags, withCallback ? PeerCertificateCallback : nullptr);
    // A depth of 0 means "not set": OpenSSL would otherwise refuse every chain with a CA.
    if (VerifyDepth > 0) OpenSSL.SSL_CTX_set_verify_depth(handle_, VerifyDepth);
}

bool TRkSSLContext::LoadRootCertificates() {
    return OpenSSL.SSL_CTX_load_verify_locations(handle_, CText(RootCertFile), nullptr) > 0;
}

bool TRkSSLContext::LoadCertificate() {
    return OpenSSL.SSL_CTX_use_certificate_file(handle_, CText(CertFile), ossl::FileTypePEM) > 0;
}

bool TRkSSLContext::LoadPrivateKey() {
    // The second call checks that the key belongs to the certificate already in the context, which
    // is why BuildContext loads the certificate before the key.
    return OpenSSL.SSL_CTX_use_PrivateKey_file(handle_, CText(KeyFile), ossl::FileTypePEM) > 0 &&
           OpenSSL.SSL_CTX_check_private_key(handle_) > 0;
}

void TRkSSLContext::BuildContext(bool asServer) {
    // Lets a context be built again: the old handle is released before a new one is made. If a
    // later step raises, the handle made so far stays in handle_ and the destructor frees it.
    FreeContext();
    // Only an unassigned mode follows asServer; a mode set by the options is kept and decides the
    // method.
    if (Mode == sslmUnassigned) Mode = asServer ? sslmServer : sslmClient;
    PSSL_METHOD method = SelectMethod();
    handle_ = OpenSSL.SSL_CTX_new(method);
    if (!handle_) {
        ERkOSSLCreatingContextError::RaiseError(RSSLCreatingContextError);
    }
    // Has to be set before LoadPrivateKey, since an encrypted key asks for its passphrase while it
    // is being loaded.
    OpenSSL.SSL_CTX_set_default_passwd_cb(handle_, KeyPassphraseCallback);
    // OpenSSL keeps this raw pointer, so the context object must stay at its address for as long
    // as the handle is used.
    OpenSSL.SSL_CTX_set_default_passwd_cb_userdata(handle_, this);
    // Adds the library's default certificate locations; RootCertFile, when given, adds to them and
    // does not replace them.
    OpenSSL.SSL_CTX_set_default_verify_paths(handle_);
    // POP3 ends its data with a line of its own, so a peer that drops the socket without a
    // closing alert is an ordinary end of the connection.
    OpenSSL.SSL_CTX_set_options(handle_, ossl::OptIgnoreUnexpectedEOF);
    if (!RootCertFile.empty() && !LoadRootCertificates()) {
        RaiseWithReason<ERkOSSLLoadingRootCertError>(RSSLLoadingRootCertError);
    }
    if (!CertFile.empty() && !LoadCertificate()) {
        RaiseWithReason<ERkOSSLLoadingCertError>(RSSLLoadingCertError);
    }
    if (!KeyFile.empty() && !LoadPrivateKey()) {
        RaiseWithReason<ERkOSSLLoadingKeyError>(RSSLLoadingKeyError);
    }
    if (ReportStates) OpenSSL.SSL_CTX_set_info_callback(handle_, TLSStateCallback);
    // The call fails when no cipher in the list can be used. It covers TLS 1.2 and earlier; TLS
    // 1.3 suites are set through a different OpenSSL function.
    if (!CipherList.empty() && OpenSSL.SSL_CTX_set_cipher_list(handle_, CText(CipherList)) <= 0) {
        RaiseWithReason<ERkOSSLSettingCipherError>(RSSLSettingCipherError);
    }
    if (VerifyMode != 0) {
        // A client gets the peer flag even if its options leave it out: with only sslvrfClientOnce
        // chosen, the server's certificate is still checked.
        ApplyVerifyMode(asServer ? VerifyMode : VerifyMode | VerifyModeOf(sslvrfPeer), AskVerify);
    } else if (!asServer) {
        // A client always checks the server: chain against the trusted roots, and the name.
        OpenSSL.SSL_CTX_set_verify(handle_, ossl::VerifyPeer,
                                   AskVerify ? PeerCertificateCallback : nullptr);
    }
    if (asServer) {
        // OpenSSL ties cached sessions to this identifier, and needs one on a server that asks for
        // client certificates if sessions are to be resumed.
        const std::int32_t id = SessionIdContext;
        OpenSSL.SSL_CTX_set_session_id_context(handle_, reinterpret_cast<const unsigned char*>(&id),
                                               sizeof id);
    }
    if (!RootCertFile.empty()) {
        // These are the authority names sent to the peer when a certificate is requested. OpenSSL
        // takes over the loaded list, so nothing here frees it.
        OpenSSL.SSL_CTX_set_client_CA_list(handle_,
                                           OpenSSL.SSL_load_client_CA_file(CText(RootCertFile)));
    }
}

// ---- Cipher and certificate views ----

PSSL_CIPHER TRkSSLCipher::Current() const {
    // Asked anew on each call, so the view follows the connection. The result is also null while
    // no cipher has been agreed, and the methods below then return empty text or 0.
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
    // With a buffer supplied OpenSSL allocates nothing, so there is nothing to free; the text is
    // copied into the result before the buffer goes.
    const char* text = OpenSSL.SSL_CIPHER_description(cipher, buffer, sizeof buffer);
    return text ? text : "";
}

int TRkSSLCipher::Bits() const {
    PSSL_CIPHER cipher = Current();
    int bits = 0;
    // The algorithm's key size arrives through the pointer. The return value, the number of secret
    // bits, can be smaller and is not used.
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
    // Given a buffer, OpenSSL cuts a longer name to fit it and allocates nothing.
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

// ---- TLS socket ----

TRkSSLSocket::TRkSSLSocket(TRkSSLIOHandlerSocketOpenSSL* ownerHandler)
    : ownerHandler_(ownerHandler) {}

TRkSSLSocket::~TRkSSLSocket() {
    if (!handle_ || !OpenSSL.SSL_free) return;
    // The alert goes out only when the socket takes it at once: a peer that stopped reading
    // cannot hold the close.
    if (established_) OpenSSL.SSL_shutdown(handle_);
    // This frees the BIO too. transport_ is a member and lives until after the destructor body, so
    // the BIO's data stays valid up to here.
    OpenSSL.SSL_free(handle_);
    // The queue belongs to the thread, not the connection: what the shutdown left there could make
    // the next call on another connection look failed.
    OpenSSL.ERR_clear_error();
}

void TRkSSLSocket::Open(int socketHandle, TRkSSLContext* context) {
    context_ = context;
    // Old entries in this thread's queue would mislead SSL_get_error when it classifies the calls
    // that follow.
    OpenSSL.ERR_clear_error();
    handle_ = OpenSSL.SSL_new(context->Handle());
    if (!handle_) {
        RaiseWithReason<ERkOSSLConnectError>(RSSLConnectError);
    }
    // Lets the status and certificate callbacks find this object through SocketOf, so it must be
    // in place before the handshake. If this or a later step raises, the destructor frees the
    // handle.
    if (OpenSSL.SSL_set_ex_data(handle_, 0, this) <= 0) {
        ERkOSSLDataBindingError::RaiseError(RSSLDataBindingError);
    }
    PBIO bio = TransportMethod ? OpenSSL.BIO_new(TransportMethod) : nullptr;
    if (!bio) RaiseWithReason<ERkOSSLDataBindingError>(RSSLDataBindingError);
    transport_ = std::make_unique<TRkTLSTransport>();
    transport_->SocketHandle = socketHandle;
    OpenSSL.BIO_set_data(bio, transport_.get());
    // OpenSSL refuses to read from or write to a BIO that is not marked as initialised.
    OpenSSL.BIO_set_init(bio, 1);
    // The connection owns the BIO from here on and frees it with itself.
    OpenSSL.SSL_set_bio(handle_, bio, bio);
    socketHandle_ = socketHandle;
}

int TRkSSLSocket::TransportErrno() const {
    // Prefers the errno kept by the transport, because OpenSSL may make other calls between the
    // failed transfer and this point.
    return transport_ && transport_->LastErrno != 0 ? transport_->LastErrno : errno;
}

// Repeats an OpenSSL call until it succeeds, fails or runs out of time. The transport does not
// wait, so the waiting happens here, in poll. A result of 0 or less with timedOut false is a
// failure that the caller sorts out with TLSErrorOf.
template <class TCall>
int TRkSSLSocket::CallWithin(int timeout, TCall&& call, bool& timedOut) {
    timedOut = false;
    const TRkDeadline deadline = TRkDeadline::After(timeout);
    for (;;) {
        const int result = call();
        if (result > 0) return result;
        const int code = TLSErrorOf(result);
        if (code != ossl::ErrorWantRead && code != ossl::ErrorWantWrite) return result;
        // Tested after the call, so even a deadline that has already passed allows one attempt.
        if (deadline.Passed()) {
            timedOut = true;
            OpenSSL.ERR_clear_error();
            return result;
        }
        // OpenSSL names the direction, not the caller: a read may have to wait until the socket
        // can send, for example to answer a key update.
        pollfd ready{socketHandle_,
                     static_cast<short>(code == ossl::ErrorWantRead ? POLLIN : POLLOUT), 0};
        // The rest of the deadline is taken anew each round, so with 5000 ms allowed and 2000 ms
        // gone, about 3000 remain for this wait. To poll, -1 means no limit.
        const int wait = deadline.Limited() ? deadline.Left() : -1;
        // A signal or an expired wait goes round again, so the call gets another try before the
        // deadline test ends the loop.
        if (::poll(&ready, 1, wait) < 0 && errno != EINTR) return result;
    }
}

void TRkSSLSocket::ConnectTLS(int socketHandle, TRkSSLContext* context, int timeout) {
    Open(socketHandle, context);
    const std::string host = ownerHandler_ ? ownerHandler_->Host() : "";
    if (!host.empty()) {
        // Makes the certificate check also compare the name, so it has to be set before
        // SSL_connect.
        if (OpenSSL.SSL_set1_host(handle_, CText(host)) <= 0) {
            RaiseWithReason<ERkOSSLConnectError>(RSSLConnectError);
        }
        // Server name indication carries names only, never addresses.
        if (!IsAddressText(host)) {
            // OpenSSL copies the name. The cast is needed only because its general control call
            // takes a pointer to non-const data.
            OpenSSL.SSL_ctrl(handle_, ossl::CtrlSetTLSExtHostName, ossl::TLSExtNameTypeHostName,
                             const_cast<char*>(CText(host)));
        }
    }
    bool timedOut = false;
    // One deadline for the whole handshake: a server that trickles its records in, a byte
    // at a time, cannot hold the connect.
    const int result = CallWithin(
        timeout, [this] { return OpenSSL.SSL_connect(handle_); }, timedOut);
    // A timeout is raised as a read timeout, apart from the connect error used for a handshake
    // that failed.
    if (timedOut) {
        if (ownerHandler_) ownerHandler_->ReportTLSStatus("SSL error: handshake timed out");
        ERkReadTimeout::RaiseError(RSReadTimeout);
    }
    if (result <= 0) {
        // Puts back the socket's errno, which OpenSSLFailureReason reads first.
        errno = TransportErrno();
        std::string reason = OpenSSLFailureReason(handle_, result, true);
        if (ownerHandler_) ownerHandler_->ReportTLSStatus("SSL error: " + reason);
        throw ERkOSSLConnectError(RSSLConnectError, reason);
    }
    // From here on the destructor sends a closing alert.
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
    // As on the client side, set only after a completed handshake, so the destructor knows whether
    // to send the alert.
    established_ = true;
}

int TRkSSLSocket::TLSErrorOf(int result) const { return OpenSSL.SSL_get_error(handle_, result); }

// Data can wait in two places the socket knows nothing of: decrypted inside OpenSSL, or still
// encrypted in the read-ahead buffer. If one receive brought two records and only the first was
// read, polling the socket could wait for bytes that are already here. Buffered bytes may be part
// of a record, so true does not promise that a read succeeds at once.
bool TRkSSLSocket::HasPendingBytes() const {
    return handle_ &&
           (OpenSSL.SSL_pending(handle_) > 0 || (transport_ && transport_->Buffered() > 0));
}

TRkSSLCipher* TRkSSLSocket::CurrentCipher() {
    // Made on first use; null as long as Open has not created the connection.
    if (!cipher_ && handle_) cipher_ = std::make_unique<TRkSSLCipher>(this);
    return cipher_.get();
}

void TRkSSLSocket::RaiseTransferError(int result) {
    const int savedErrno = TransportErrno();
    const int code = TLSErrorOf(result);
    // Peeking leaves the queue untouched for the reason built below. If OpenSSL queued something,
    // its text explains more than the errno does.
    if (code == ossl::ErrorSyscall && savedErrno != 0 && OpenSSL.ERR_peek_error() == 0) {
        // A failure of the socket itself: reported as the socket error it is.
        errno = savedErrno;
        SharedStack()->RaiseLastOsSocketError();
    }
    errno = savedErrno;
    const std::string reason = OpenSSLFailureReason(handle_, result);
    throw ERkOSSLSessionError("SSL error: " + reason, reason);
}

// Returns the number of bytes read, 0 when the peer ended the session, and -1 when time ran out or
// the wait failed. Other failures raise.
int TRkSSLSocket::ReadTLS(std::uint8_t* buffer, int length, int timeout) {
    bool timedOut = false;
    const int result = CallWithin(
        timeout, [&] { return OpenSSL.SSL_read(handle_, buffer, length); }, timedOut);
    if (result > 0) return result;
    if (timedOut) return -1;
    switch (TLSErrorOf(result)) {
        // BuildContext sets OptIgnoreUnexpectedEOF, so with a library that honours it a socket
        // closed without an alert also arrives here.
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
    // A repeated SSL_write must get the same buffer and length as the attempt before it; the
    // captured arguments ensure that.
    const int result = CallWithin(
        WaitForever, [&] { return OpenSSL.SSL_write(handle_, buffer, length); }, timedOut);
    if (result > 0) return result;
    if (TLSErrorOf(result) == ossl::ErrorZeroReturn) return 0;
    RaiseTransferError(result);
}

// ---- Handler ----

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
    // The session goes first, because it holds a plain pointer to the context. An accepted peer
    // keeps tlsContext_, as that context is shared with its server and not owned here.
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
    // Without an event the verdict passed in stands, including the depth rule applied by
    // PeerCertificateCallback.
    return OnVerifyPeer ? OnVerifyPeer(Certificate, AOk) : AOk;
}

int TRkSSLIOHandlerSocketOpenSSL::ReceiveTLS(std::uint8_t* buffer, int length, int timeout) {
    // Uses tlsSocket_ without a test, so callers check TLSCarries first, as ReceiveChunk does. The
    // same holds for SendTLS.
    return tlsSocket_->ReadTLS(buffer, length, timeout);
}

int TRkSSLIOHandlerSocketOpenSSL::SendTLS(const std::uint8_t* buffer, int length) {
    return tlsSocket_->WriteTLS(buffer, length);
}

void TRkSSLIOHandlerSocketOpenSSL::EnsureContext() {
    // The context is a snapshot of the options. Later changes to them take effect only after
    // CloseHandler has dropped it and a new one is built.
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
    // Read once here: an event assigned after the context is built is not hooked into it.
    context->AskVerify = static_cast<bool>(OnVerifyPeer);
    context->ReportStates = static_cast<bool>(OnStatusInfo);
    context->BuildContext(false);
    // Kept only after BuildContext succeeded; if that raises, tlsContext_ stays null and the next
    // StartTLS starts afresh. The move leaves the context object at its address, which OpenSSL
    // holds for the passphrase callback.
    ownedContext_ = std::move(context);
    tlsContext_ = ownedContext_.get();
}

void TRkSSLIOHandlerSocketOpenSSL::StartTLS() {
    try {
        // Done in plain mode as well, so that a later SetPlainMode(false) finds a context ready.
        EnsureContext();
    } catch (const ERkOSSLCouldNotLoadSSLLibrary&) {
        // Plain traffic works without the library, so its absence is tolerated until TLS is
        // wanted. Other errors, such as an unreadable certificate file, pass through in either
        // mode.
        if (!PlainMode()) throw;
    }
    if (!PlainMode()) OpenTLSSession();
}

void TRkSSLIOHandlerSocketOpenSSL::OpenTLSSession() {
    // A client that already has a session keeps it, and no second handshake is run.
    if (!tlsSocket_ || AcceptedPeer()) {
        // Bytes that arrived in the clear before the handshake cannot be trusted as part of
        // the protected session (a reply injected behind the server's agreement to start TLS).
        if (!ReceiveBufferEmpty()) {
            // Empties the buffer, so that the early bytes cannot be read later as if they were a
            // reply.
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
            // The handler's ReadTimeout sets the limit for the whole handshake.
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
    // Adds OpenSSL's reason in brackets: the message "Connect failed" with the reason "certificate
    // verify failed" becomes "Connect failed (certificate verify failed)".
    return tlsError->Message() + " (" + tlsError->Reason() + ")";
}

void TRkSSLIOHandlerSocketOpenSSL::SetPlainMode(bool value) {
    // Clearing the flag twice therefore does not start a second handshake.
    if (value == PlainMode()) return;
    if (!value && HasSocket()) {
        // StartTLS may have passed over a missing library while the handler was plain; now that
        // TLS is required, it becomes an error.
        if (!tlsContext_) {
            ERkOSSLCouldNotLoadSSLLibrary::RaiseError(RSSLCouldNotLoadSSLLibrary);
        }
        // From the first handshake byte on, the connection belongs to TLS: a handshake that
        // fails must not leave it plain.
        StorePlainMode(false);
        OpenTLSSession();
        return;
    }
    // With no socket yet, clearing the flag is just recorded, and StartTLS acts on it once the
    // connection is made.
    StorePlainMode(value);
}

void TRkSSLIOHandlerSocketOpenSSL::ConnectTransport() {
    TRkIOHandlerStack::ConnectTransport();
    // Runs between the TCP connection and the handshake, so OnSocketConnected sees an open socket
    // with no TLS session yet.
    NotifySocketConnected();
    StartTLS();
}

void TRkSSLIOHandlerSocketOpenSSL::AfterServerAccept() {
    TRkSSLIOHandlerSocketBase::AfterServerAccept();
    try {
        StartTLS();
    } catch (...) {
        // A failed handshake closes the accepted connection before the error goes on to the
        // caller.
        CloseHandler();
        throw;
    }
}

void TRkSSLIOHandlerSocketOpenSSL::CloseHandler() {
    // Must precede the base class closing the socket, because ending the session may still send
    // the closing alert through it.
    FreeTLSState();
    TRkSSLIOHandlerSocketBase::CloseHandler();
}

std::unique_ptr<TRkSSLIOHandlerSocketBase> TRkSSLIOHandlerSocketOpenSSL::Duplicate() {
    auto copy = std::make_unique<TRkSSLIOHandlerSocketOpenSSL>(nullptr);
    // Options are copied by value, so later changes to one handler's options do not reach the
    // other.
    copy->SSLOptions()->Assign(*sslOptions_);
    copy->OnStatusInfo = OnStatusInfo;
    copy->OnGetPassword = OnGetPassword;
    copy->OnVerifyPeer = OnVerifyPeer;
    return copy;
}

bool TRkSSLIOHandlerSocketOpenSSL::TLSSessionLost() const {
    // This state follows a failed handshake: plain mode is off, the socket is open, but no session
    // was kept. IsConnected then answers false, and WaitReadable and SendChunk raise, so that
    // nothing meant for TLS is sent in the clear.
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
    // Checked before waiting on the socket, which may stay silent although unread data is already
    // in memory.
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
    // Offers everything from offset to the end: with 300 bytes and an offset of 100, 200 bytes go
    // to OpenSSL.
    return SendTLS(bytes.data() + offset, static_cast<int>(bytes.size()) - offset);
}

}  // namespace rook
