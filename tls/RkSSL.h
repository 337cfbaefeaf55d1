#pragma once
// The abstract TLS I/O handler that protocol clients program against, and the registry of
// TLS implementations.
#include <string>

#include "common/Classes.h"
#include "core/RkIOHandlerStack.h"

namespace rook {

// A socket handler that can carry its connection over TLS. While PlainMode is set the bytes
// pass untouched; clearing it on a connected handler starts TLS on that connection.
class TRkSSLIOHandlerSocketBase : public TRkIOHandlerStack, public TRkTLSSwitchable {
public:
    explicit TRkSSLIOHandlerSocketBase(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRkSSLIOHandlerSocketBase"; }

    bool PlainMode() const { return plainMode_; }
    void SetPlainMode(bool value) override;
    // True only for a handler made for a connection a server accepted; it shares the
    // server's context and options.
    bool AcceptedPeer() const { return acceptedPeer_; }
    const std::string& PeerURI() const { return peerURI_; }
    virtual void SetPeerURI(const std::string& value);

    // A new handler of the same class with the same options and events, without owner.
    virtual std::unique_ptr<TRkSSLIOHandlerSocketBase> Duplicate() = 0;
    // Prepares the TLS context and, unless PlainMode is set, runs the handshake on the
    // connected socket.
    virtual void StartTLS() = 0;

protected:
    void StorePlainMode(bool value) { plainMode_ = value; }
    void SetAcceptedPeer(bool value) { acceptedPeer_ = value; }

private:
    bool plainMode_ = false;
    bool acceptedPeer_ = false;
    std::string peerURI_;
};

// Class references of the registry: each makes a handler of its class.
using TRkSSLIOHandlerClass = TRkSSLIOHandlerSocketBase* (*)(TComponent* owner);
// The server-side handler classes; this library builds no server side, so entries hold none.
using TRkServerIOHandlerSSLClass = TComponent* (*)(TComponent* owner);

class TRkSSLRegEntry : public TCollectionItem {
public:
    explicit TRkSSLRegEntry(TCollection* collection) : TCollectionItem(collection) {}
    std::string ClassName() const override { return "TRkSSLRegEntry"; }
    std::string DisplayName() const override { return ProductName; }
    void Assign(const TPersistent& source) override;

    std::string ProductName;
    std::string Vendor;
    std::string LegalNotice;
    std::string Description;
    std::string WebAddress;
    TRkSSLIOHandlerClass ClientClass = nullptr;
    TRkServerIOHandlerSSLClass ServerClass = nullptr;
};

class TRkSSLRegistry : public TCollection {
public:
    TRkSSLRegistry();
    std::string ClassName() const override { return "TRkSSLRegistry"; }
    TRkSSLRegEntry* Entry(int index) const;
    TRkSSLRegEntry* AddTLSImplementation(const std::string& product, const std::string& vendor,
                                         const std::string& notice, const std::string& description,
                                         const std::string& webAddress,
                                         TRkSSLIOHandlerClass clientClass,
                                         TRkServerIOHandlerSSLClass serverClass);
};

// The process-wide registry.
TRkSSLRegistry& TLSRegistry();

}  // namespace rook
