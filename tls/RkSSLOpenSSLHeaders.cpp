#include "tls/RkSSLOpenSSLHeaders.h"

#include <dlfcn.h>

#include <cstring>
#include <iterator>
#include <mutex>

namespace rook {

TRkOpenSSLEntryPoints OpenSSL;

namespace {

// Plain arrays: they must stay valid while other modules' static objects are destroyed.
constexpr const char* DefaultSSLNames[] = {"libssl.so.3", "libssl.so"};
constexpr const char* DefaultCryptoNames[] = {"libcrypto.so.3", "libcrypto.so"};

template <std::size_t N>
std::vector<std::string> NameList(const char* const (&names)[N]) {
    return std::vector<std::string>(std::begin(names), std::end(names));
}

struct TBindingState {
    std::mutex Guard;
    void* SSLHandle = nullptr;
    void* CryptoHandle = nullptr;
    bool Complete = false;
    std::vector<std::string> SSLNames = NameList(DefaultSSLNames);
    std::vector<std::string> CryptoNames = NameList(DefaultCryptoNames);
};

// Never destroyed: the binding is released at program end by code whose static objects may
// outlive any of this module's.
TBindingState& State() {
    static TBindingState* state = new TBindingState;
    return *state;
}

struct TSlot {
    TRkOpenSSLLibrary Library;
    bool Required;
    const char* BoundName;
    const char* LegacyName;
    void* Address;  // the function pointer member of OpenSSL
};

constexpr bool Required = true;
constexpr bool Optional = false;

const std::vector<TSlot>& Slots() {
#define RK_OPENSSL_ROW(lib, need, name, legacy, result, params) \
    {TRkOpenSSLLibrary::lib, need, #name, legacy, static_cast<void*>(&OpenSSL.name)},
    static const std::vector<TSlot>* slots = new std::vector<TSlot>{
        RK_OPENSSL_ENTRY_POINTS(RK_OPENSSL_ROW) RK_OPENSSL_TRANSPORT_ENTRY_POINTS(RK_OPENSSL_ROW)
            RK_OPENSSL_TRUST_ENTRY_POINTS(RK_OPENSSL_ROW)};
#undef RK_OPENSSL_ROW
    return *slots;
}

// Stores an exported address into a typed function pointer slot; on this platform code and
// data addresses share one representation.
void StoreSlot(const TSlot& slot, void* address) {
    std::memcpy(slot.Address, &address, sizeof address);
}

bool SlotBound(const TSlot& slot) {
    void* address = nullptr;
    std::memcpy(&address, slot.Address, sizeof address);
    return address != nullptr;
}

void* LoadFirst(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
    return nullptr;
}

void* Lookup(void* handle, const std::string& name) {
    return handle ? dlsym(handle, name.c_str()) : nullptr;
}

void ClearSlots() {
    for (const TSlot& slot : Slots()) StoreSlot(slot, nullptr);
}

}  // namespace

std::vector<TRkOpenSSLEntryInfo> OpenSSLEntryTable() {
    std::vector<TRkOpenSSLEntryInfo> table;
    for (const TSlot& slot : Slots()) {
        table.push_back(
            {slot.Library, slot.Required, slot.BoundName, slot.LegacyName, SlotBound(slot)});
    }
    return table;
}

bool BindOpenSSL() {
    TBindingState& state = State();
    std::lock_guard lock(state.Guard);
    if (!state.CryptoHandle) state.CryptoHandle = LoadFirst(state.CryptoNames);
    if (state.Complete) return true;
    if (!state.SSLHandle) state.SSLHandle = LoadFirst(state.SSLNames);
    bool complete = true;
    for (const TSlot& slot : Slots()) {
        void* handle =
            slot.Library == TRkOpenSSLLibrary::SSL ? state.SSLHandle : state.CryptoHandle;
        void* address = Lookup(handle, slot.BoundName);
        StoreSlot(slot, address);
        if (slot.Required && !address) complete = false;
    }
    state.Complete = complete;
    return complete;
}

void UnbindOpenSSL() {
    TBindingState& state = State();
    std::lock_guard lock(state.Guard);
    state.Complete = false;
    ClearSlots();
    if (state.SSLHandle) dlclose(state.SSLHandle);
    state.SSLHandle = nullptr;
    if (state.CryptoHandle) dlclose(state.CryptoHandle);
    state.CryptoHandle = nullptr;
}

void* SSLEntry(const std::string& name) {
    TBindingState& state = State();
    std::lock_guard lock(state.Guard);
    return Lookup(state.SSLHandle, name);
}

void* CryptoEntry(const std::string& name) {
    TBindingState& state = State();
    std::lock_guard lock(state.Guard);
    return Lookup(state.CryptoHandle, name);
}

void SetOpenSSLLibraryNames(std::vector<std::string> sslNames,
                            std::vector<std::string> cryptoNames) {
    TBindingState& state = State();
    std::lock_guard lock(state.Guard);
    state.SSLNames = std::move(sslNames);
    state.CryptoNames = std::move(cryptoNames);
}

void RestoreOpenSSLLibraryNames() {
    SetOpenSSLLibraryNames(DefaultOpenSSLLibraryNames(TRkOpenSSLLibrary::SSL),
                           DefaultOpenSSLLibraryNames(TRkOpenSSLLibrary::Crypto));
}

std::vector<std::string> DefaultOpenSSLLibraryNames(TRkOpenSSLLibrary library) {
    return library == TRkOpenSSLLibrary::SSL ? NameList(DefaultSSLNames)
                                             : NameList(DefaultCryptoNames);
}

}  // namespace rook
