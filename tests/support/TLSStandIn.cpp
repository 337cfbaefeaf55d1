#include "support/TLSStandIn.h"

namespace rook::test {

void TTLSStandIn::SetPlainMode(bool value) {
    PlainModes.push_back(value);
    if (!value && PlainMode() && HandlerOpen()) {
        ++Handshakes;
        if (FailHandshake) ERkException::RaiseError("stand-in handshake failed");
    }
    TRkSSLIOHandlerSocketBase::SetPlainMode(value);
}

std::unique_ptr<TRkSSLIOHandlerSocketBase> TTLSStandIn::Duplicate() {
    return std::make_unique<TTLSStandIn>(nullptr);
}

void TTLSStandIn::StartTLS() {}

}  // namespace rook::test
