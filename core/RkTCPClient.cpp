/*
 * Keeps the connection settings in the client, so that they outlast a handler, and copies them to
 * whichever handler is attached. They are passed when a handler is attached and again when the
 * connection opens. OpenConnection checks its preconditions, creates a handler if there is none,
 * opens it and announces the connection; a failure after that point undoes the attempt.
 * ConnectAndReadAll wraps one such session from connect to close.
 */
#include "core/RkTCPClient.h"

#include "core/RkIOHandlerSocket.h"

namespace rook {

TRkTCPClientCustom::TRkTCPClientCustom(TComponent* owner) : TRkTCPConnection(owner) {
    SetReadTimeout(-1);
}

void TRkTCPClientCustom::SetHost(const std::string& value) {
    host_ = value;
    if (IOHandler() != nullptr) IOHandler()->SetHost(value);
}

void TRkTCPClientCustom::SetPort(int value) {
    port_ = value;
    if (IOHandler() != nullptr) IOHandler()->SetPort(value);
}

void TRkTCPClientCustom::SetIPVersion(TRkIPVersion value) {
    ipVersion_ = value;
    if (SocketIOHandler() != nullptr) SocketIOHandler()->SetIPVersion(value);
}

void TRkTCPClientCustom::SetConnectTimeout(int value) {
    connectTimeout_ = value;
    if (IOHandler() != nullptr) IOHandler()->SetConnectTimeout(value);
}

// The handler may have been given another value directly, so its answer wins over the stored one.
// The stored one replaces it at the next OpenConnection.
int TRkTCPClientCustom::ReadTimeout() const {
    return IOHandler() != nullptr ? IOHandler()->ReadTimeout() : readTimeout_;
}

void TRkTCPClientCustom::SetReadTimeout(int value) {
    readTimeout_ = value;
    if (IOHandler() != nullptr) IOHandler()->SetReadTimeout(value);
}

void TRkTCPClientCustom::SetBoundIP(const std::string& value) {
    boundIP_ = value;
    if (SocketIOHandler() != nullptr) SocketIOHandler()->SetBoundIP(value);
}

void TRkTCPClientCustom::SetBoundPort(int value) {
    boundPort_ = value;
    if (SocketIOHandler() != nullptr) SocketIOHandler()->SetBoundPort(value);
}

void TRkTCPClientCustom::SetOnBeforeBind(TNotifyEvent handler) {
    OnBeforeBind = std::move(handler);
    // The parameter has been moved from, so the handler is given the member. Assigning the public
    // field directly reaches a handler only when it is attached or opened.
    if (SocketIOHandler() != nullptr) SocketIOHandler()->OnBeforeBind = OnBeforeBind;
}

void TRkTCPClientCustom::SetOnAfterBind(TNotifyEvent handler) {
    OnAfterBind = std::move(handler);
    if (SocketIOHandler() != nullptr) SocketIOHandler()->OnAfterBind = OnAfterBind;
}

void TRkTCPClientCustom::PassSettings(TRkIOHandler& handler) const {
    handler.SetPort(port_);
    handler.SetHost(host_);
    handler.SetConnectTimeout(connectTimeout_);
    handler.SetReadTimeout(readTimeout_);
}

void TRkTCPClientCustom::PassSocketSettings() const {
    TRkIOHandlerSocket* socket = SocketIOHandler();
    if (socket == nullptr) return;
    socket->SetBoundIP(boundIP_);
    socket->SetBoundPort(boundPort_);
    // The setters of the port range only store their values; this is where the range reaches the
    // handler.
    socket->SetClientPortMin(clientPortMin_);
    socket->SetClientPortMax(clientPortMax_);
    socket->SetIPVersion(ipVersion_);
    socket->OnBeforeBind = OnBeforeBind;
    socket->OnAfterBind = OnAfterBind;
}

void TRkTCPClientCustom::SetIOHandler(TRkIOHandler* handler) {
    TRkTCPConnection::SetIOHandler(handler);
    if (IOHandler() == nullptr) return;
    PassSettings(*IOHandler());
    PassSocketSettings();
}

void TRkTCPClientCustom::FireConnected() {
    if (OnConnected) OnConnected(this);
}

std::unique_ptr<TRkIOHandler> TRkTCPClientCustom::CreateImplicitHandler() {
    return std::unique_ptr<TRkIOHandler>(TRkIOHandler::CreateDefaultHandler(nullptr));
}

void TRkTCPClientCustom::RaiseIfConnected() {
    if (IsConnected()) ERkAlreadyConnected::RaiseError(RSAlreadyConnected);
}

void TRkTCPClientCustom::OpenConnection() {
    // These checks stay outside the try block, because its catch would close the handler of a
    // session that is already running.
    RaiseIfConnected();
    if (host_.empty()) ERkHostRequired::RaiseError("");
    if (port_ == 0) ERkPortRequired::RaiseError("");
    if (IOHandler() == nullptr) {
        AttachOwnedHandler(CreateImplicitHandler());
        // Only a handler created here takes over the client's OnStatus; one attached by the caller
        // keeps its own.
        IOHandler()->OnStatus = OnStatus;
    }
    TRkIOHandler& handler = *IOHandler();
    try {
        // An empty destination leaves the handler's own setting untouched.
        if (!destination_.empty()) handler.SetDestination(destination_);
        PassSettings(handler);
        PassSocketSettings();
        handler.OpenHandler();
        if (handler.Intercept() != nullptr) handler.Intercept()->InterceptConnect(this);
        ReportStatus(hsConnected, {host_});
        // Still inside the try, so an exception from the connect event or an override of it also
        // closes the connection.
        FireConnected();
    } catch (...) {
        handler.CloseHandler();
        // An owned handler left from an earlier session is dropped here too. The reference above
        // is invalid afterwards.
        if (OwnsIOHandler()) ReleaseHandler();
        throw;
    }
}

std::string TRkTCPClientCustom::ConnectAndReadAll() {
    OpenConnection();
    std::string data;
    try {
        data = IOHandler()->ReadAllData();
    } catch (...) {
        try {
            CloseConnection();
        } catch (...) {
            // The read failure is the one the caller needs to see.
        }
        // The inner catch has ended, so this rethrows the read failure and not the one from
        // closing.
        throw;
    }
    CloseConnection();
    return data;
}

}  // namespace rook
