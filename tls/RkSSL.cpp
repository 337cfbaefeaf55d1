/*
 * Holds the plain parts of the TLS handler base and the list of TLS implementations. The
 * registry's collection factory makes TRkSSLRegEntry items, which is why Entry and
 * AddTLSImplementation may cast what the collection returns. The first call of TLSRegistry builds
 * the list and lets the OpenSSL module add its entry; later calls return the same object.
 */
#include "tls/RkSSL.h"

#include "tls/RkSSLOpenSSLInternal.h"

namespace rook {

TRkSSLIOHandlerSocketBase::TRkSSLIOHandlerSocketBase(TComponent* owner)
    : TRkIOHandlerStack(owner) {}

void TRkSSLIOHandlerSocketBase::SetPlainMode(bool value) { plainMode_ = value; }

void TRkSSLIOHandlerSocketBase::SetPeerURI(const std::string& value) { peerURI_ = value; }

void TRkSSLRegEntry::Assign(const TPersistent& source) {
    const auto* entry = dynamic_cast<const TRkSSLRegEntry*>(&source);
    // A source of another type is left to the base class, before a field of this entry has
    // changed.
    if (!entry) {
        TCollectionItem::Assign(source);
        return;
    }
    ProductName = entry->ProductName;
    Vendor = entry->Vendor;
    LegalNotice = entry->LegalNotice;
    Description = entry->Description;
    WebAddress = entry->WebAddress;
    ClientClass = entry->ClientClass;
    ServerClass = entry->ServerClass;
}

TRkSSLRegistry::TRkSSLRegistry()
    : TCollection([](TCollection* owner) { return new TRkSSLRegEntry(owner); }) {}

TRkSSLRegEntry* TRkSSLRegistry::Entry(int index) const {
    return static_cast<TRkSSLRegEntry*>(Items(index));
}

TRkSSLRegEntry* TRkSSLRegistry::AddTLSImplementation(
    const std::string& product, const std::string& vendor, const std::string& notice,
    const std::string& description, const std::string& webAddress, TRkSSLIOHandlerClass clientClass,
    TRkServerIOHandlerSSLClass serverClass) {
    auto* entry = static_cast<TRkSSLRegEntry*>(Add());
    entry->ProductName = product;
    entry->Vendor = vendor;
    entry->LegalNotice = notice;
    entry->Description = description;
    entry->WebAddress = webAddress;
    entry->ClientClass = clientClass;
    entry->ServerClass = serverClass;
    return entry;
}

namespace {

// Filled when first used rather than by a start-up object of the OpenSSL module: that object
// would exist only when something else made the linker take the module from the archive.
struct TFilledRegistry {
    TFilledRegistry() { AddOpenSSLImplementation(Registry); }
    TRkSSLRegistry Registry;
};

}  // namespace

TRkSSLRegistry& TLSRegistry() {
    // A function-local static is constructed once, even when several threads make the first call
    // together.
    static TFilledRegistry filled;
    return filled.Registry;
}

}  // namespace rook
