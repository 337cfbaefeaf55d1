#pragma once
// What every socket transport shares: one owned socket handle (Binding), the destination
// text, the local bind address and client port range, the IP version, the Nagle setting, and
// the hook for a transparent proxy.
#include <functional>
#include <memory>
#include <string>

#include "core/RkIOHandler.h"
#include "stack/RkSocketHandle.h"

namespace rook {

RK_DECLARE_EXCEPTION(ERkClosedSocket, ERkException);
RK_DECLARE_EXCEPTION(ERkConnectTimeout, ERkException);
RK_DECLARE_EXCEPTION(ERkConnectException, ERkException);

using TNotifyEvent = std::function<void(TComponent* ASender)>;

class TRkIOHandlerSocket;

// A proxy a socket handler can open its connection through. When enabled, the handler
// connects to the proxy's host and port and then asks the proxy to open the way to the real
// destination over that connection.
class TRkCustomTransparentProxy : public TRkBaseComponent {
public:
    using TRkBaseComponent::TRkBaseComponent;
    std::string ClassName() const override { return "TRkCustomTransparentProxy"; }

    virtual bool Enabled() const = 0;
    virtual std::string Host() const = 0;
    virtual int Port() const = 0;
    virtual TRkIPVersion IPVersion() const = 0;
    // Over the handler's freshly connected socket, opens the way to host:port; raises on
    // refusal.
    virtual void Connect(TRkIOHandlerSocket& handler, const std::string& host, int port,
                         TRkIPVersion ipVersion) = 0;
    // A new proxy of the same class with the same settings, owned by owner.
    virtual TRkCustomTransparentProxy* CopyProxy(TComponent* owner) const = 0;
};

// The proxy a handler makes when asked for one: a SOCKS proxy description that stays
// disabled, as no SOCKS version is selected (the client never selects one).
class TRkSocksInfo : public TRkCustomTransparentProxy {
public:
    using TRkCustomTransparentProxy::TRkCustomTransparentProxy;
    std::string ClassName() const override { return "TRkSocksInfo"; }

    bool Enabled() const override { return false; }
    std::string Host() const override { return host_; }
    void SetHost(const std::string& value) { host_ = value; }
    int Port() const override { return port_; }
    void SetPort(int value) { port_ = value; }
    TRkIPVersion IPVersion() const override { return ipVersion_; }
    void SetIPVersion(TRkIPVersion value) { ipVersion_ = value; }
    // Raises ERkException: a disabled proxy cannot connect anything.
    void Connect(TRkIOHandlerSocket& handler, const std::string& host, int port,
                 TRkIPVersion ipVersion) override;
    TRkCustomTransparentProxy* CopyProxy(TComponent* owner) const override;

private:
    std::string host_;
    int port_ = 1080;
    TRkIPVersion ipVersion_ = Rk_IPv4;
};

class TRkIOHandlerSocket : public TRkIOHandler {
public:
    explicit TRkIOHandlerSocket(TComponent* owner = nullptr);
    ~TRkIOHandlerSocket() override;
    std::string ClassName() const override { return "TRkIOHandlerSocket"; }

    TRkSocketHandle* Binding() const { return binding_.get(); }
    const std::string& BoundIP() const { return boundIP_; }
    void SetBoundIP(const std::string& value) { boundIP_ = value; }
    int BoundPort() const { return boundPort_; }
    void SetBoundPort(int value) { boundPort_ = value; }
    int ClientPortMin() const { return clientPortMin_; }
    void SetClientPortMin(int value) { clientPortMin_ = value; }
    int ClientPortMax() const { return clientPortMax_; }
    void SetClientPortMax(int value) { clientPortMax_ = value; }
    int DefaultPort() const { return defaultPort_; }
    void SetDefaultPort(int value) { defaultPort_ = value; }
    TRkIPVersion IPVersion() const { return ipVersion_; }
    void SetIPVersion(TRkIPVersion value) { ipVersion_ = value; }
    bool UseNagle() const { return useNagle_; }
    // Applied at once when there is a socket, else at the next connect.
    void SetUseNagle(bool value);
    // Makes a (disabled) TRkSocksInfo on first use.
    virtual TRkCustomTransparentProxy* TransparentProxy();
    // nullptr clears; a proxy with an owner is referenced, one without is copied.
    virtual void SetTransparentProxy(TRkCustomTransparentProxy* value);

    TNotifyEvent OnBeforeBind;
    TNotifyEvent OnAfterBind;
    TNotifyEvent OnSocketCreated;

    // Host, and ":" Port when Port is set and differs from DefaultPort.
    std::string Destination() const override;
    // "host:port" sets both; text without ':' changes nothing; a bad port gives DefaultPort.
    void SetDestination(const std::string& value) override;
    bool IsConnected() override;
    void CloseHandler() override;
    // Opens the buffers, resets or makes Binding, and connects when Host and Port are set.
    void OpenHandler() override;

    // Creates the socket and binds it (to any address and a system port unless set).
    virtual void ConnectTransport();
    // The same for a socket of the given family, which may differ from IPVersion when the
    // target can only be reached over the other one.
    void CreateSocket(TRkIPVersion family);
    virtual void FireBeforeBind();
    virtual void FireAfterBind();
    virtual void FireSocketCreated();

    bool HasSocket() const { return binding_ && binding_->HasHandle(); }
    void ApplyNagle(bool enabled);

protected:
    void Notification(TComponent* component, TOperation operation) override;
    // The proxy in use, without making one.
    TRkCustomTransparentProxy* ProxyIfSet() const { return proxy_; }

private:
    void DropProxy();

    std::unique_ptr<TRkSocketHandle> binding_;
    std::string boundIP_;
    int boundPort_ = 0;
    int clientPortMin_ = 0;
    int clientPortMax_ = 0;
    int defaultPort_ = 0;
    TRkIPVersion ipVersion_ = Rk_IPv4;
    bool useNagle_ = true;
    TRkCustomTransparentProxy* proxy_ = nullptr;
    bool proxyOwned_ = false;
};

}  // namespace rook
