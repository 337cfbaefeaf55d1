#pragma once
// The client side of a command connection: where to connect, time limits, local binding, and
// the connect sequence that makes a default I/O handler when none is attached.
#include <string>

#include "core/RkTCPConnection.h"

namespace rook {

class TRkTCPClientCustom : public TRkTCPConnection {
public:
    explicit TRkTCPClientCustom(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRkTCPClientCustom"; }

    // Every setter stores the value and passes it at once to an attached handler.
    const std::string& Host() const { return host_; }
    virtual void SetHost(const std::string& value);
    int Port() const { return port_; }
    virtual void SetPort(int value);
    TRkIPVersion IPVersion() const { return ipVersion_; }
    virtual void SetIPVersion(TRkIPVersion value);
    int ConnectTimeout() const { return connectTimeout_; }
    void SetConnectTimeout(int value);
    // The attached handler's value while one is attached.
    int ReadTimeout() const;
    void SetReadTimeout(int value);
    const std::string& BoundIP() const { return boundIP_; }
    void SetBoundIP(const std::string& value);
    int BoundPort() const { return boundPort_; }
    void SetBoundPort(int value);
    int ClientPortMin() const { return clientPortMin_; }
    void SetClientPortMin(int value) { clientPortMin_ = value; }
    int ClientPortMax() const { return clientPortMax_; }
    void SetClientPortMax(int value) { clientPortMax_ = value; }
    const std::string& Destination() const { return destination_; }
    void SetDestination(const std::string& value) { destination_ = value; }
    const std::string& Username() const { return username_; }
    void SetUsername(const std::string& value) { username_ = value; }
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& value) { password_ = value; }

    TNotifyEvent OnConnected;
    TNotifyEvent OnBeforeBind;
    TNotifyEvent OnAfterBind;
    void SetOnBeforeBind(TNotifyEvent handler);
    void SetOnAfterBind(TNotifyEvent handler);

    void SetIOHandler(TRkIOHandler* handler) override;

    virtual void FireConnected();
    // A default handler (see TRkIOHandler::SetDefaultHandlerClass), owned by this client.
    virtual std::unique_ptr<TRkIOHandler> CreateImplicitHandler();
    // Raises ERkAlreadyConnected, ERkHostRequired or ERkPortRequired before touching anything;
    // a failed connect leaves the handler closed, and detached when the connect made it.
    virtual void OpenConnection();
    // Connects, reads until the peer closes and closes (also on failure).
    virtual std::string ConnectAndReadAll();

protected:
    // Raises ERkAlreadyConnected "Already connected." while connected. A client that changes
    // state of its own before connecting checks this first, so that a live session is left
    // exactly as it was.
    void RaiseIfConnected();

private:
    void PassSettings(TRkIOHandler& handler) const;
    void PassSocketSettings() const;

    std::string host_;
    int port_ = 0;
    TRkIPVersion ipVersion_ = Rk_IPv4;
    int connectTimeout_ = 0;
    int readTimeout_ = -1;
    std::string boundIP_;
    int boundPort_ = 0;
    int clientPortMin_ = 0;
    int clientPortMax_ = 0;
    std::string destination_;
    std::string username_;
    std::string password_;
};

// The same client with its settings meant for users.
class TRkTCPClient : public TRkTCPClientCustom {
public:
    using TRkTCPClientCustom::TRkTCPClientCustom;
    std::string ClassName() const override { return "TRkTCPClient"; }
};

}  // namespace rook
