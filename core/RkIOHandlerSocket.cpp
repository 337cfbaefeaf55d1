/*
 * Prepares the socket beneath a connection and keeps the proxy setting that goes with it. Opening
 * makes or resets a single handle and, when host and port are set, runs ConnectTransport, which
 * here creates and binds the socket but contacts no peer; a derived transport adds the connect.
 * The proxy is a raw pointer plus an ownership flag, and the two change together, since the flag
 * decides between deleting the proxy and merely unregistering from it.
 */
#include "core/RkIOHandlerSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace rook {

// ---------------------------------------------------------------------------------------
// TRkSocksInfo

void TRkSocksInfo::Connect(TRkIOHandlerSocket&, const std::string&, int, TRkIPVersion) {
    ERkException::RaiseError("The transparent proxy is not enabled.");
}

// A setting added to this class has to be copied here too, or SetTransparentProxy loses it when it
// copies an unowned proxy.
TRkCustomTransparentProxy* TRkSocksInfo::CopyProxy(TComponent* owner) const {
    auto* copy = new TRkSocksInfo(owner);
    copy->host_ = host_;
    copy->port_ = port_;
    copy->ipVersion_ = ipVersion_;
    return copy;
}

// ---------------------------------------------------------------------------------------
// TRkIOHandlerSocket

TRkIOHandlerSocket::TRkIOHandlerSocket(TComponent* owner) : TRkIOHandler(owner) {}

TRkIOHandlerSocket::~TRkIOHandlerSocket() {
    DropProxy();
    binding_.reset();
}

void TRkIOHandlerSocket::DropProxy() {
    if (proxy_ == nullptr) return;
    TRkCustomTransparentProxy* old = proxy_;
    // Cleared before the delete, so a removal notice sent during destruction no longer matches
    // proxy_ in Notification.
    proxy_ = nullptr;
    if (proxyOwned_) {
        proxyOwned_ = false;
        delete old;
    } else {
        old->RemoveFreeNotification(this);
    }
}

TRkCustomTransparentProxy* TRkIOHandlerSocket::TransparentProxy() {
    if (proxy_ == nullptr) {
        proxy_ = new TRkSocksInfo(this);
        proxyOwned_ = true;
    }
    return proxy_;
}

void TRkIOHandlerSocket::SetTransparentProxy(TRkCustomTransparentProxy* value) {
    if (value == proxy_) return;
    DropProxy();
    if (value == nullptr) return;
    if (value->Owner() != nullptr) {
        proxy_ = value;
        // A referenced proxy may be destroyed before this handler; the notice lets Notification
        // clear the pointer instead of leaving it dangling.
        proxy_->FreeNotification(this);
    } else {
        proxy_ = value->CopyProxy(this);
        proxyOwned_ = true;
    }
}

void TRkIOHandlerSocket::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && component == proxy_) {
        proxy_ = nullptr;
        proxyOwned_ = false;
    }
    TRkIOHandler::Notification(component, operation);
}

std::string TRkIOHandlerSocket::Destination() const {
    std::string text = Host();
    // With a default port of 80, port 8080 gives "host:8080" while port 80 gives just "host".
    if (Port() > 0 && Port() != defaultPort_) text += ":" + IntToText(Port());
    return text;
}

void TRkIOHandlerSocket::SetDestination(const std::string& value) {
    const std::size_t colon = value.rfind(':');
    if (colon == std::string::npos) return;
    SetHost(value.substr(0, colon));
    SetPort(TextToIntDefault(TrimText(value.substr(colon + 1, 255)), defaultPort_));
}

void TRkIOHandlerSocket::OpenHandler() {
    TRkIOHandler::OpenHandler();
    // The handle object is reused on reopening, so a pointer taken from Binding() stays valid
    // until the handler is destroyed.
    if (binding_) {
        binding_->ResetAddresses(true);
    } else {
        binding_ = std::make_unique<TRkSocketHandle>();
    }
    binding_->SetClientPortMin(clientPortMin_);
    binding_->SetClientPortMax(clientPortMax_);
    if (!Host().empty() && Port() > 0) ConnectTransport();
}

void TRkIOHandlerSocket::ConnectTransport() { CreateSocket(ipVersion_); }

void TRkIOHandlerSocket::CreateSocket(TRkIPVersion family) {
    FireBeforeBind();
    binding_->SetIPVersion(family);
    binding_->AllocateHandle(SOCK_STREAM, 0);
    // Fired between allocation and bind, so a listener can set options that must be in place
    // before binding.
    FireSocketCreated();
    if (!boundIP_.empty()) binding_->SetIP(boundIP_);
    binding_->SetPort(boundPort_);
    binding_->SetClientPortMin(clientPortMin_);
    binding_->SetClientPortMax(clientPortMax_);
    binding_->BindLocal();
    ApplyNagle(useNagle_);
    FireAfterBind();
}

void TRkIOHandlerSocket::FireBeforeBind() {
    if (OnBeforeBind) OnBeforeBind(this);
}

void TRkIOHandlerSocket::FireAfterBind() {
    if (OnAfterBind) OnAfterBind(this);
}

void TRkIOHandlerSocket::FireSocketCreated() {
    if (OnSocketCreated) OnSocketCreated(this);
}

void TRkIOHandlerSocket::CloseHandler() {
    if (binding_) binding_->CloseHandleSocket();
    TRkIOHandler::CloseHandler();
}

bool TRkIOHandlerSocket::IsConnected() {
    // Unread bytes count as connected even after the socket has closed, so readers can drain them
    // first.
    if (!ReceiveBufferEmpty()) return true;
    return HasSocket() && TRkIOHandler::IsConnected();
}

void TRkIOHandlerSocket::SetUseNagle(bool value) {
    if (value == useNagle_) return;
    useNagle_ = value;
    if (HasSocket()) ApplyNagle(value);
}

void TRkIOHandlerSocket::ApplyNagle(bool enabled) {
    // TCP_NODELAY is the inverse of Nagle: enabled gives 0, disabled gives 1.
    SharedStack()->SetSocketOptionInt(binding_->OsHandle(), IPPROTO_TCP, TCP_NODELAY,
                                      enabled ? 0 : 1);
}

}  // namespace rook
