#include "sasl/RkSASLCrypto.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "common/SysUtils.h"
#include "tls/RkSSLOpenSSLHeaders.h"

namespace rook {

namespace {

inline constexpr const char* RSSASLNoCrypto =
    "SASL login needs OpenSSL's crypto library (libcrypto.so.3), which could not be loaded.";
inline constexpr const char* RSSASLNoStringprep =
    "A user name or password outside ASCII needs GNU Libidn (libidn.so.12) for SASLprep, which "
    "could not be loaded.";
inline constexpr const char* RSSASLPrepFailed =
    "The user name or password contains characters SASLprep does not allow (%s).";
inline constexpr const char* RSSASLCryptoFailed = "OpenSSL's %s failed.";

using TEVPMD = const void*;

// The entry points looked up by name on every use: a test may unload and reload OpenSSL.
template <class F>
F CryptoFunction(const char* name) {
    // The crypto library loads first; a missing SSL library does not matter here.
    (void)BindOpenSSL();
    void* address = CryptoEntry(name);
    if (address == nullptr) ERkSASLException::RaiseError(RSSASLNoCrypto);
    return reinterpret_cast<F>(address);
}

TEVPMD DigestMethod(TRkSASLDigest digest) {
    using TGetMD = TEVPMD (*)();
    switch (digest) {
        case TRkSASLDigest::MD5:
            return CryptoFunction<TGetMD>("EVP_md5")();
        case TRkSASLDigest::SHA1:
            return CryptoFunction<TGetMD>("EVP_sha1")();
        case TRkSASLDigest::SHA256:
            break;
    }
    return CryptoFunction<TGetMD>("EVP_sha256")();
}

// EVP_MAX_MD_SIZE: room for any digest OpenSSL makes.
constexpr unsigned MaxDigestSize = 64;

int DigestSize(TRkSASLDigest digest) {
    switch (digest) {
        case TRkSASLDigest::MD5:
            return 16;
        case TRkSASLDigest::SHA1:
            return 20;
        case TRkSASLDigest::SHA256:
            break;
    }
    return 32;
}

[[noreturn]] void RaiseCryptoFailed(const char* function) {
    ERkSASLException::RaiseError(FormatText(RSSASLCryptoFailed, {std::string(function)}));
}

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::string Text(const unsigned char* bytes, unsigned length) {
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

bool IsPrintableASCII(const std::string& text) {
    for (const char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// GNU Libidn's stringprep, opened once and kept for the life of the process.
using TStringprepProfile = int (*)(const char* in, char** out, const char* profile, int flags);
using TStringprepStrerror = const char* (*)(int rc);
using TIdnFree = void (*)(void* pointer);

struct TLibidn {
    TStringprepProfile Profile = nullptr;
    TStringprepStrerror Strerror = nullptr;
    TIdnFree Free = nullptr;
};

const TLibidn& Libidn() {
    static std::once_flag once;
    static TLibidn libidn;
    std::call_once(once, [] {
        void* handle = dlopen("libidn.so.12", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        libidn.Profile = reinterpret_cast<TStringprepProfile>(dlsym(handle, "stringprep_profile"));
        libidn.Strerror =
            reinterpret_cast<TStringprepStrerror>(dlsym(handle, "stringprep_strerror"));
        libidn.Free = reinterpret_cast<TIdnFree>(dlsym(handle, "idn_free"));
        if (libidn.Profile == nullptr || libidn.Strerror == nullptr || libidn.Free == nullptr) {
            libidn = TLibidn{};
        }
    });
    return libidn;
}

}  // namespace

std::string SASLDigestOf(TRkSASLDigest digest, std::string_view data) {
    using TDigest = int (*)(const void*, std::size_t, unsigned char*, unsigned*, TEVPMD, void*);
    const auto evpDigest = CryptoFunction<TDigest>("EVP_Digest");
    unsigned char out[MaxDigestSize];
    unsigned length = 0;
    if (evpDigest(data.data(), data.size(), out, &length, DigestMethod(digest), nullptr) != 1)
        RaiseCryptoFailed("EVP_Digest");
    return Text(out, length);
}

std::string SASLHMAC(TRkSASLDigest digest, std::string_view key, std::string_view data) {
    using THMAC = unsigned char* (*)(TEVPMD, const void*, int, const unsigned char*, std::size_t,
                                     unsigned char*, unsigned*);
    const auto hmac = CryptoFunction<THMAC>("HMAC");
    unsigned char out[MaxDigestSize];
    unsigned length = 0;
    if (hmac(DigestMethod(digest), key.data(), static_cast<int>(key.size()), Bytes(data),
             data.size(), out, &length) == nullptr)
        RaiseCryptoFailed("HMAC");
    return Text(out, length);
}

namespace {

void Wipe(void* bytes, std::size_t count) {
    auto* p = static_cast<volatile unsigned char*>(bytes);
    while (count-- > 0) *p++ = 0;
}

std::string_view ViewOf(const unsigned char* bytes, std::size_t count) {
    return {reinterpret_cast<const char*>(bytes), count};
}

// A value wiped when it goes.
template <class T>
struct TWiped {
    T Value{};
    TWiped() = default;
    TWiped(const TWiped&) = delete;
    TWiped& operator=(const TWiped&) = delete;
    ~TWiped() { Wipe(&Value, sizeof Value); }
};

template <std::size_t N>
using TBytes = std::array<unsigned char, N>;

// SHA-1 or SHA-256 through OpenSSL's one-shot digest functions, whose state is a plain
// structure that can be copied as bytes.
class TCopyableHash {
public:
    static constexpr std::size_t BlockSize = 64;  // SHA-1's and SHA-256's alike

    struct TState {
        alignas(16) unsigned char Bytes[256];  // room for either structure
    };

    explicit TCopyableHash(TRkSASLDigest digest) : length_(DigestSize(digest)) {
        (void)BindOpenSSL();
        const std::string prefix = digest == TRkSASLDigest::SHA1 ? "SHA1" : "SHA256";
        init_ = reinterpret_cast<TInit>(CryptoEntry(prefix + "_Init"));
        update_ = reinterpret_cast<TUpdate>(CryptoEntry(prefix + "_Update"));
        final_ = reinterpret_cast<TFinal>(CryptoEntry(prefix + "_Final"));
    }
    // False when the library lacks one of the functions.
    bool Usable() const { return init_ && update_ && final_; }
    std::size_t Length() const { return static_cast<std::size_t>(length_); }

    TState Fresh() const {
        TState state{};
        init_(&state);
        return state;
    }
    void Feed(TState& state, std::string_view data) const {
        update_(&state, data.data(), data.size());
    }
    // The digest of what state was fed into out (Length() bytes). The state still holds what
    // was hashed: the caller wipes it.
    void Finish(TState& state, unsigned char* out) const { final_(out, &state); }

private:
    using TInit = int (*)(void*);
    using TUpdate = int (*)(void*, const void*, std::size_t);
    using TFinal = int (*)(unsigned char*, void*);

    int length_;
    TInit init_ = nullptr;
    TUpdate update_ = nullptr;
    TFinal final_ = nullptr;
};

// PBKDF2 (RFC 8018) of one output block with HMAC (RFC 2104), SCRAM's salted password. The
// inner and outer key states are made once and copied for every round; OpenSSL's own PBKDF2
// makes and frees two digest contexts per round, three times the work over SCRAM's thousands
// of rounds.
std::string CopiedStatePBKDF2(const TCopyableHash& hash, std::string_view password,
                              std::string_view salt, int iterations) {
    constexpr std::size_t block = TCopyableHash::BlockSize;
    const std::size_t length = hash.Length();
    TWiped<TCopyableHash::TState> state, inner, outer;
    TWiped<TBytes<block>> key, pad;
    if (password.size() > block) {
        state.Value = hash.Fresh();
        hash.Feed(state.Value, password);
        hash.Finish(state.Value, key.Value.data());
    } else {
        std::copy(password.begin(), password.end(), key.Value.begin());
    }
    for (auto [keyed, mask] : {std::pair{&inner, 0x36}, std::pair{&outer, 0x5C}}) {
        for (std::size_t i = 0; i < block; ++i)
            pad.Value[i] = static_cast<unsigned char>(key.Value[i] ^ mask);
        keyed->Value = hash.Fresh();
        hash.Feed(keyed->Value, ViewOf(pad.Value.data(), block));
    }
    TWiped<TBytes<MaxDigestSize>> innerDigest, round, sum;
    const auto hmac = [&](std::string_view first, std::string_view second) {
        state.Value = inner.Value;
        hash.Feed(state.Value, first);
        hash.Feed(state.Value, second);
        hash.Finish(state.Value, innerDigest.Value.data());
        state.Value = outer.Value;
        hash.Feed(state.Value, ViewOf(innerDigest.Value.data(), length));
        hash.Finish(state.Value, round.Value.data());
    };
    static constexpr unsigned char FirstBlock[] = {0, 0, 0, 1};  // INT(1): one block
    hmac(salt, ViewOf(FirstBlock, sizeof FirstBlock));
    sum.Value = round.Value;
    for (int i = 1; i < iterations; ++i) {
        hmac(ViewOf(round.Value.data(), length), {});
        for (std::size_t k = 0; k < length; ++k) sum.Value[k] ^= round.Value[k];
    }
    return std::string(ViewOf(sum.Value.data(), length));
}

}  // namespace

std::string SASLPBKDF2(TRkSASLDigest digest, std::string_view password, std::string_view salt,
                       int iterations) {
    if (digest != TRkSASLDigest::MD5 && iterations >= 1) {
        const TCopyableHash hash(digest);
        if (hash.Usable()) return CopiedStatePBKDF2(hash, password, salt, iterations);
    }
    using TPBKDF2 =
        int (*)(const char*, int, const unsigned char*, int, int, TEVPMD, int, unsigned char*);
    const auto pbkdf2 = CryptoFunction<TPBKDF2>("PKCS5_PBKDF2_HMAC");
    unsigned char out[MaxDigestSize];
    const int length = DigestSize(digest);
    if (pbkdf2(password.data(), static_cast<int>(password.size()), Bytes(salt),
               static_cast<int>(salt.size()), iterations, DigestMethod(digest), length, out) != 1)
        RaiseCryptoFailed("PKCS5_PBKDF2_HMAC");
    return Text(out, static_cast<unsigned>(length));
}

std::string SASLRandomBytes(int count) {
    using TRandBytes = int (*)(unsigned char*, int);
    const auto randBytes = CryptoFunction<TRandBytes>("RAND_bytes");
    std::string bytes(static_cast<std::size_t>(count), '\0');
    if (randBytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        RaiseCryptoFailed("RAND_bytes");
    return bytes;
}

bool SASLSameBytes(std::string_view a, std::string_view b) {
    using TMemcmp = int (*)(const void*, const void*, std::size_t);
    if (a.size() != b.size()) return false;
    return CryptoFunction<TMemcmp>("CRYPTO_memcmp")(a.data(), b.data(), a.size()) == 0;
}

std::string SASLEscapedName(const std::string& name) {
    std::string escaped;
    for (const char c : name) {
        if (c == '=')
            escaped += "=3D";
        else if (c == ',')
            escaped += "=2C";
        else
            escaped += c;
    }
    return escaped;
}

std::string SASLHexOf(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

std::string SASLPrep(const std::string& text) {
    if (IsPrintableASCII(text)) return text;
    const TLibidn& libidn = Libidn();
    if (libidn.Profile == nullptr) ERkSASLException::RaiseError(RSSASLNoStringprep);
    char* prepared = nullptr;
    const int result = libidn.Profile(text.c_str(), &prepared, "SASLprep", 0);
    if (result != 0) {
        ERkSASLException::RaiseError(
            FormatText(RSSASLPrepFailed, {std::string(libidn.Strerror(result))}));
    }
    std::string out(prepared);
    libidn.Free(prepared);
    return out;
}

}  // namespace rook
