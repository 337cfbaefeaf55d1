// The trusted roots of the process's contexts. Parsing the system's bundle costs more than the
// rest of a context, so each set of roots (OpenSSL's default locations plus one root file, or
// none) is read once per process into a store that every context of that set shares; a root
// file that changed on disk is read again.
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "tls/RkSSLOpenSSLInternal.h"

namespace rook {

namespace {

// Distinct root files a process keeps parsed; the oldest goes first.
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

struct TRootStore {
    std::string RootCertFile;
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

// False when the file cannot be looked at; its roots are then not kept.
bool StampOf(const std::string& file, TFileStamp& stamp) {
    if (file.empty()) return true;
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return false;
    stamp = {status.st_dev, status.st_ino, status.st_size, status.st_mtim};
    return true;
}

// OpenSSL's default locations (the bundle and the hashed directory, or what SSL_CERT_FILE and
// SSL_CERT_DIR name) and then the root file, as a context loads them itself.
PX509_STORE NewRootStore(const std::string& rootCertFile) {
    PX509_STORE store = OpenSSL.X509_STORE_new();
    if (!store) return nullptr;
    if (OpenSSL.X509_STORE_set_default_paths(store) > 0 &&
        (rootCertFile.empty() ||
         OpenSSL.X509_STORE_load_locations(store, CText(rootCertFile), nullptr) > 0)) {
        return store;
    }
    OpenSSL.X509_STORE_free(store);
    return nullptr;
}

}  // namespace

bool UseSharedRootStore(PSSL_CTX context, const std::string& rootCertFile) {
    TRootStores& roots = RootStores();
    std::lock_guard lock(roots.Guard);
    TFileStamp stamp;
    const bool stamped = StampOf(rootCertFile, stamp);
    auto kept = std::find_if(roots.Stores.begin(), roots.Stores.end(),
                             [&](const TRootStore& s) { return s.RootCertFile == rootCertFile; });
    if (kept != roots.Stores.end() && stamped && kept->Stamp == stamp) {
        OpenSSL.SSL_CTX_set1_cert_store(context, kept->Store);
        return true;
    }
    PX509_STORE store = NewRootStore(rootCertFile);
    if (!store) return false;
    // The context takes a reference of its own.
    OpenSSL.SSL_CTX_set1_cert_store(context, store);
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
    roots.Stores.push_back({rootCertFile, stamp, store});
    return true;
}

void FreeRootStores() {
    TRootStores& roots = RootStores();
    std::lock_guard lock(roots.Guard);
    for (const TRootStore& kept : roots.Stores) OpenSSL.X509_STORE_free(kept.Store);
    roots.Stores.clear();
}

}  // namespace rook
