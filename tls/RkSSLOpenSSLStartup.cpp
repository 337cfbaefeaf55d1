// The start of OpenSSL, once per process, and the process-wide callbacks it calls back into,
// each serialised by a lock of its own.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "tls/RkSSLOpenSSLInternal.h"

namespace rook {

std::atomic<std::int32_t> ContextsCreated{0};

namespace {

// One lock per context-level callback: at most one of each kind runs at a time.
TRkCriticalSection StatusLock;
TRkCriticalSection PasswordLock;
TRkCriticalSection VerifyLock;

struct TLibraryLocks {
    std::mutex Guard;
    std::vector<std::unique_ptr<TRkCriticalSection>> Locks;
};

// Never destroyed, like the binding: StopOpenSSL runs at program end.
TLibraryLocks& LibraryLocks() {
    static TLibraryLocks* locks = new TLibraryLocks;
    return *locks;
}

std::mutex StartGuard;

TRkSSLSocket* SocketOf(const ssl_st* ssl) {
    return static_cast<TRkSSLSocket*>(OpenSSL.SSL_get_ex_data(ssl, 0));
}

// Everything of StopOpenSSL but the shared root stores.
void StopOpenSSLKeepingRoots() {
    std::lock_guard guard(StartGuard);
    {
        TLibraryLocks& locks = LibraryLocks();
        std::lock_guard listGuard(locks.Guard);
        locks.Locks.clear();
    }
    ContextsCreated = 0;
    FreeTransportMethod();
    ForgetRootStoreSlot();
    UnbindOpenSSL();
}

// Releases the binding when the program ends. OpenSSL has cleaned up after itself by then
// (its own exit handler runs first), so its objects are not touched any more.
struct TOpenSSLModuleEnd {
    ~TOpenSSLModuleEnd() { StopOpenSSLKeepingRoots(); }
} OpenSSLModuleEnd;

}  // namespace

TRkCriticalSection& PeerVerificationLock() { return VerifyLock; }

void AddOpenSSLImplementation(TRkSSLRegistry& registry) {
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
    for (int i = 0; i < count; ++i) locks.Locks.push_back(std::make_unique<TRkCriticalSection>());
}

TRkCriticalSection* LibraryLock(int n) {
    TLibraryLocks& locks = LibraryLocks();
    std::lock_guard guard(locks.Guard);
    if (n < 0 || n >= static_cast<int>(locks.Locks.size())) return nullptr;
    return locks.Locks[static_cast<std::size_t>(n)].get();
}

bool StartOpenSSL() {
    std::lock_guard guard(StartGuard);
    if (!BindOpenSSL()) return false;
    if (OpenSSL.RAND_screen) OpenSSL.RAND_screen();
    const int started =
        OpenSSL.OPENSSL_init_ssl(ossl::InitLoadSSLStrings | ossl::InitLoadCryptoStrings, nullptr);
    // Builds that still leave locking to the application get the legacy callbacks.
    if (OpenSSL.CRYPTO_set_locking_callback && OpenSSL.CRYPTO_num_locks) {
        OpenSSL.CRYPTO_set_locking_callback(LibraryLockCallback);
        InstallLibraryLocks(OpenSSL.CRYPTO_num_locks());
    }
    if (OpenSSL.CRYPTO_set_id_callback) OpenSSL.CRYPTO_set_id_callback(CallingThreadIdCallback);
    return started > 0 && MakeTransportMethod();
}

void StopOpenSSL() {
    FreeRootStores();
    StopOpenSSLKeepingRoots();
}

void LibraryLockCallback(int mode, int n, const char*, int) {
    TRkCriticalSection* lock = LibraryLock(n);
    if (!lock) return;
    if (mode & ossl::LockFlag) {
        lock->Enter();
    } else {
        lock->Leave();
    }
}

unsigned long CallingThreadIdCallback() { return static_cast<unsigned long>(ThisThreadId()); }

void TLSStateCallback(const ssl_st* ssl, int, int) {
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

int KeyPassphraseCallback(char* buffer, int size, int, void* userdata) {
    std::lock_guard lock(PasswordLock);
    if (!buffer || size <= 0) return 0;
    std::string pass;
    auto* context = static_cast<TRkSSLContext*>(userdata);
    try {
        if (context && context->OwnerHandler) context->OwnerHandler->AskPassword(pass);
    } catch (...) {
        pass.clear();
    }
    const std::size_t count = std::min(pass.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, pass.data(), count);
    buffer[count] = '\0';
    std::fill(pass.begin(), pass.end(), '\0');
    return static_cast<int>(count);
}

int PeerCertificateCallback(int preverifyOk, x509_store_ctx_st* storeContext) {
    std::lock_guard lock(VerifyLock);
    bool verdict = false;
    try {
        TRkX509 certificate(OpenSSL.X509_STORE_CTX_get_current_cert(storeContext));
        auto* ssl = static_cast<const ssl_st*>(OpenSSL.X509_STORE_CTX_get_ex_data(
            storeContext, OpenSSL.SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (!ssl) return preverifyOk;
        TRkSSLSocket* socket = SocketOf(ssl);
        if (!socket || !socket->OwnerHandler()) return preverifyOk;
        const int depth = OpenSSL.X509_STORE_CTX_get_error_depth(storeContext);
        const int limit = socket->Context() ? socket->Context()->VerifyDepth : 0;
        bool ok = preverifyOk > 0;
        if (limit > 0 && depth > limit) ok = false;
        verdict = socket->OwnerHandler()->AskVerifyPeer(&certificate, ok);
    } catch (...) {
        verdict = false;
    }
    return verdict ? 1 : 0;
}

}  // namespace rook
