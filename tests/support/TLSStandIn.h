#pragma once
// A TLS handler that only pretends: switching PlainMode off on an open connection counts as a
// handshake (which can be made to fail), while the bytes stay plain, so a plain scripted server
// can play the peer. For tests of the decisions around TLS, not of TLS itself.
#include <vector>

#include "tls/RkSSL.h"

namespace rook::test {

class TTLSStandIn : public TRkSSLIOHandlerSocketBase {
public:
    explicit TTLSStandIn(TComponent* owner = nullptr) : TRkSSLIOHandlerSocketBase(owner) {}

    bool FailHandshake = false;
    int Handshakes = 0;
    // Every value given to SetPlainMode, in order.
    std::vector<bool> PlainModes;

    void SetPlainMode(bool value) override;
    std::unique_ptr<TRkSSLIOHandlerSocketBase> Duplicate() override;
    void StartTLS() override;
};

}  // namespace rook::test
