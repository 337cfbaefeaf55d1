#pragma once
// What the sources of the OpenSSL TLS handler share among themselves and no user of the
// library needs: the start of OpenSSL and the callbacks handed to it, the one map from an
// OpenSSL failure to words, and the transport through which OpenSSL reaches a socket.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tls/RkSSLOpenSSL.h"
#include "tls/RkSSLOpenSSLHeaders.h"

namespace rook {

// Start-up state and the process-wide callbacks.

// Adds the OpenSSL entry to the registry; TLSRegistry() does so when it is first used.
void AddOpenSSLImplementation(TRkSSLRegistry& registry);

// Contexts created so far; OpenSSL is started while it is 0 or less.
extern std::atomic<std::int32_t> ContextsCreated;

// Binds and starts OpenSSL and installs the process-wide callbacks; true on success. Never
// raises.
bool StartOpenSSL();
// Releases the callback locks and the binding; the next context starts OpenSSL again.
void StopOpenSSL();
// Makes count locks for OpenSSL builds that still ask for lock callbacks.
void InstallLibraryLocks(int count);

// Callbacks handed to OpenSSL.
void LibraryLockCallback(int mode, int n, const char* file, int line);
unsigned long CallingThreadIdCallback();
void TLSStateCallback(const ssl_st* ssl, int where, int ret);
int KeyPassphraseCallback(char* buffer, int size, int rwflag, void* userdata);
int PeerCertificateCallback(int preverifyOk, x509_store_ctx_st* storeContext);

// The lock that PeerCertificateCallback runs under; the verification of a chain against a
// shared store holds it for the whole chain.
TRkCriticalSection& PeerVerificationLock();

// The lock of LibraryLockCallback's lock n, for inspection; null when there is none.
TRkCriticalSection* LibraryLock(int n);

// The one place that turns an OpenSSL failure into words: the result of a call on ssl (or
// of a context operation when ssl is null), read before anything else touches the queue. A
// failed handshake also names the certificate check that failed, if one did.
std::string OpenSSLFailureReason(PSSL ssl, int result, bool handshake = false);

// Raises E with its fixed message and what OpenSSL queued about a context operation.
template <class E>
[[noreturn]] void RaiseWithReason(const char* message) {
    throw E(message, OpenSSLFailureReason(nullptr, 0));
}

// Owned, NUL-terminated copy for one call.
inline const char* CText(const std::string& text) { return text.c_str(); }

// What OpenSSL's reads and writes of one connection go through: the socket, and the bytes
// received from it that OpenSSL has not asked for yet.
struct TRkTLSTransport {
    int SocketHandle = -1;
    std::unique_ptr<std::uint8_t[]> ReadAhead =
        std::make_unique<std::uint8_t[]>(TRkSSLSocket::ReadAheadSize);
    std::size_t Start = 0;  // first byte not yet handed to OpenSSL
    std::size_t End = 0;    // end of the received bytes
    bool AtEnd = false;     // the peer closed its side: a receive returned 0
    int LastErrno = 0;      // errno of the last send or receive, 0 when it did not fail

    std::size_t Buffered() const { return End - Start; }
};

// Gives context the trusted roots of OpenSSL's default locations (SSL_CERT_DIR and SSL_CERT_FILE
// or their defaults, looked up as chains need them) plus rootCertFile (none when empty) from the
// store the process keeps for them, and the chain verification that reads the bundle when a
// chain needs it; false when the file does not load, with OpenSSL's reason in its queue.
bool UseSharedRootStore(PSSL_CTX context, const std::string& rootCertFile);
// Frees the stores the process keeps; contexts keep the ones they hold.
void FreeRootStores();
// Drops the stores' slot for their pending bundle, which a released binding no longer knows.
void ForgetRootStoreSlot();

// Makes the BIO method of every connection's transport unless it exists; false when OpenSSL
// refused it.
bool MakeTransportMethod();
// Frees the method; connections opened later get none until it is made again.
void FreeTransportMethod();
// A BIO that moves the bytes of transport; null when there is no method or OpenSSL made none.
PBIO NewTransportBIO(TRkTLSTransport& transport);

}  // namespace rook
