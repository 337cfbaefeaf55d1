// The trusted roots of the process's contexts. Each set of roots (the system's, plus one root
// file or none) lives in one store per process that every context of that set shares; a root
// file that changed on disk is read again.
//
// The system's roots are looked up on demand. The hashed directory (SSL_CERT_DIR, else
// OpenSSL's default) yields only the certificates a chain names. The bundle (SSL_CERT_FILE,
// else OpenSSL's default file) costs more to parse than all the rest of a connection's set-up,
// so a store reads it once, and only when a chain does not verify without it: a system that
// ships only the bundle, or a root that is in the bundle alone, is trusted as before.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "tls/RkSSLOpenSSLInternal.h"

namespace rook {

namespace {

// Distinct sets of roots a process keeps; the oldest goes first.
constexpr std::size_t MaxRootStores = 8;

// What tells that a root file is still the one that was read.
struct TFileStamp {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};

    bool operator==(const TFileStamp& other) const {
        return Device == other.Device && Inode == other.Inode && Size == other.Size &&
               Modified.tv_sec == other.Modified.tv_sec &&
               Modified.tv_nsec == other.Modified.tv_nsec;
    }
};

// Where a store's roots come from.
struct TRootSources {
    std::string RootCertFile;  // read when the store is made; empty: none
    std::string Directory;     // hashed directory (or a colon-separated list); empty: none
    std::string Bundle;        // read when a chain needs it; empty: none

    bool operator==(const TRootSources&) const = default;
};

struct TRootStore {
    TRootSources Sources;
    TFileStamp Stamp;
    PX509_STORE Store = nullptr;
};

struct TRootStores {
    std::mutex Guard;
    std::vector<TRootStore> Stores;
};

// Never destroyed: at program end OpenSSL has cleaned up after itself before the library's
// module end runs, and the stores go with it.
TRootStores& RootStores() {
    static auto* stores = new TRootStores;
    return *stores;
}

// The bundle a store has not read yet, kept in the store itself so that it lives exactly as
// long as the store does, whichever context holds it last. Read under PeerVerificationLock.
struct TPendingBundle {
    explicit TPendingBundle(std::string file) : File(std::move(file)) {}
    const std::string File;
    bool Read = false;
};

// The stores' slot for their bundle; -1 until the binding gave one. It stays for the life of
// the binding: every slot taken is kept by OpenSSL until the process ends.
std::atomic<int> BundleSlot{-1};

void FreePendingBundle(void*, void* bundle, void*, int, long, void*) {
    delete static_cast<TPendingBundle*>(bundle);
}

int PendingBundleSlot() {
    int slot = BundleSlot;
    if (slot < 0) {
        slot = OpenSSL.CRYPTO_get_ex_new_index(ossl::ExIndexX509Store, 0, nullptr, nullptr, nullptr,
                                               FreePendingBundle);
        BundleSlot = slot;
    }
    return slot;
}

TPendingBundle* PendingBundleOf(PX509_STORE store) {
    const int slot = BundleSlot;
    if (slot < 0 || !store) return nullptr;
    return static_cast<TPendingBundle*>(OpenSSL.X509_STORE_get_ex_data(store, slot));
}

// What OpenSSL queues while a step whose failure only means fewer roots runs is dropped, so
// that it is not taken for the reason of a later failure.
class TQuietErrors {
public:
    TQuietErrors() { OpenSSL.ERR_set_mark(); }
    ~TQuietErrors() { OpenSSL.ERR_pop_to_mark(); }
    TQuietErrors(const TQuietErrors&) = delete;
    TQuietErrors& operator=(const TQuietErrors&) = delete;
};

// False when the file cannot be looked at; its roots are then not kept.
bool StampOf(const std::string& file, TFileStamp& stamp) {
    if (file.empty()) return true;
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return false;
    stamp = {status.st_dev, status.st_ino, status.st_size, status.st_mtim};
    return true;
}

// The system's locations as OpenSSL itself would take them: the variables, else its defaults.
std::string DefaultLocation(const char* variable, const char* fallback) {
    const char* named = variable ? ::secure_getenv(variable) : nullptr;
    if (named) return named;
    return fallback ? fallback : "";
}

TRootSources SourcesFor(const std::string& rootCertFile) {
    return {rootCertFile,
            DefaultLocation(OpenSSL.X509_get_default_cert_dir_env(),
                            OpenSSL.X509_get_default_cert_dir()),
            DefaultLocation(OpenSSL.X509_get_default_cert_file_env(),
                            OpenSSL.X509_get_default_cert_file())};
}

bool AttachPendingBundle(PX509_STORE store, const std::string& file) {
    const int slot = PendingBundleSlot();
    if (slot < 0) return false;
    auto bundle = std::make_unique<TPendingBundle>(file);
    if (OpenSSL.X509_STORE_set_ex_data(store, slot, bundle.get()) <= 0) return false;
    // The store's now: FreePendingBundle deletes it with the store.
    static_cast<void>(bundle.release());
    return true;
}

// The directory is only named here: OpenSSL reads a certificate from it when a chain asks for
// its subject. A directory that is missing gives no roots, as with OpenSSL's own defaults.
PX509_STORE NewRootStore(const TRootSources& sources) {
    PX509_STORE store = OpenSSL.X509_STORE_new();
    if (!store) return nullptr;
    if (!sources.Directory.empty()) {
        TQuietErrors quiet;
        OpenSSL.X509_STORE_load_locations(store, nullptr, CText(sources.Directory));
    }
    const bool made =
        (sources.Bundle.empty() || AttachPendingBundle(store, sources.Bundle)) &&
        (sources.RootCertFile.empty() ||
         OpenSSL.X509_STORE_load_locations(store, CText(sources.RootCertFile), nullptr) > 0);
    if (made) return store;
    OpenSSL.X509_STORE_free(store);
    return nullptr;
}

// Parses file into a store of its own and adds what it holds to store: the shared store's
// list of lookups stays as it is while other threads verify through it.
void AddBundleRoots(PX509_STORE store, const std::string& file) {
    TQuietErrors quiet;
    PX509_STORE parsed = OpenSSL.X509_STORE_new();
    if (!parsed) return;
    if (OpenSSL.X509_STORE_load_locations(parsed, CText(file), nullptr) > 0) {
        void* objects = OpenSSL.X509_STORE_get0_objects(parsed);
        const int count = objects ? OpenSSL.OPENSSL_sk_num(objects) : 0;
        for (int i = 0; i < count; ++i) {
            const void* object = OpenSSL.OPENSSL_sk_value(objects, i);
            if (PX509 certificate = OpenSSL.X509_OBJECT_get0_X509(object)) {
                OpenSSL.X509_STORE_add_cert(store, certificate);
            } else if (void* revocations = OpenSSL.X509_OBJECT_get0_X509_CRL(object)) {
                OpenSSL.X509_STORE_add_crl(store, revocations);
            }
        }
    }
    OpenSSL.X509_STORE_free(parsed);
}

// Whether the peer's chain verifies from what store holds now, without the bundle: a trial
// on a context of its own, so the connection's own verification (its callback, its host
// name) runs once, afterwards.
bool ChainVerifiesWithoutBundle(PX509_STORE store, PX509_STORE_CTX storeContext) {
    TQuietErrors quiet;
    PX509_STORE_CTX trial = OpenSSL.X509_STORE_CTX_new();
    if (!trial) return false;
    const bool verified =
        OpenSSL.X509_STORE_CTX_init(trial, store, OpenSSL.X509_STORE_CTX_get0_cert(storeContext),
                                    OpenSSL.X509_STORE_CTX_get0_untrusted(storeContext)) > 0 &&
        OpenSSL.X509_verify_cert(trial) > 0;
    OpenSSL.X509_STORE_CTX_free(trial);
    return verified;
}

void ReadBundleIfTheChainNeedsIt(PX509_STORE_CTX storeContext) {
    PX509_STORE store = OpenSSL.X509_STORE_CTX_get0_store(storeContext);
    TPendingBundle* bundle = PendingBundleOf(store);
    if (!bundle || bundle->Read) return;
    if (ChainVerifiesWithoutBundle(store, storeContext)) return;
    AddBundleRoots(store, bundle->File);
    bundle->Read = true;
}

// Takes the place of OpenSSL's chain verification for every context with a shared store. One
// chain at a time: OpenSSL fills in what it caches of a store's certificates (their
// extensions, the certificates the directory yields) while it verifies, and two verifications
// of one store on two threads would race on them.
int VerifyWithRootsOnDemand(PX509_STORE_CTX storeContext, void*) {
    std::lock_guard lock(PeerVerificationLock());
    try {
        ReadBundleIfTheChainNeedsIt(storeContext);
    } catch (...) {
        // An exception must not unwind through OpenSSL; the chain is checked against the
        // roots at hand.
    }
    // An error in the verification counts as a chain that failed it, as in OpenSSL's own.
    return OpenSSL.X509_verify_cert(storeContext) > 0 ? 1 : 0;
}

void UseStore(PSSL_CTX context, PX509_STORE store) {
    // The context takes a reference of its own.
    OpenSSL.SSL_CTX_set1_cert_store(context, store);
    OpenSSL.SSL_CTX_set_cert_verify_callback(context, VerifyWithRootsOnDemand, nullptr);
}

}  // namespace

bool UseSharedRootStore(PSSL_CTX context, const std::string& rootCertFile) {
    TRootStores& roots = RootStores();
    std::lock_guard lock(roots.Guard);
    const TRootSources sources = SourcesFor(rootCertFile);
    TFileStamp stamp;
    const bool stamped = StampOf(rootCertFile, stamp);
    auto kept = std::find_if(roots.Stores.begin(), roots.Stores.end(),
                             [&](const TRootStore& s) { return s.Sources == sources; });
    if (kept != roots.Stores.end() && stamped && kept->Stamp == stamp) {
        UseStore(context, kept->Store);
        return true;
    }
    PX509_STORE store = NewRootStore(sources);
    if (!store) return false;
    UseStore(context, store);
    if (kept != roots.Stores.end()) {
        OpenSSL.X509_STORE_free(kept->Store);
        roots.Stores.erase(kept);
    }
    if (!stamped) {
        OpenSSL.X509_STORE_free(store);
        return true;
    }
    if (roots.Stores.size() >= MaxRootStores) {
        OpenSSL.X509_STORE_free(roots.Stores.front().Store);
        roots.Stores.erase(roots.Stores.begin());
    }
    roots.Stores.push_back({sources, stamp, store});
    return true;
}

void FreeRootStores() {
    TRootStores& roots = RootStores();
    std::lock_guard lock(roots.Guard);
    for (const TRootStore& kept : roots.Stores) OpenSSL.X509_STORE_free(kept.Store);
    roots.Stores.clear();
}

void ForgetRootStoreSlot() { BundleSlot = -1; }

}  // namespace rook
