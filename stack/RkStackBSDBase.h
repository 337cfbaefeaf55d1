#pragma once
// The socket stack over the BSD socket interface: every operation that is the same on all
// systems offering that interface. A platform class supplies the error numbers and the
// name services.
#include <sys/socket.h>

#include "stack/RkStack.h"

namespace rook {

class TRkStackBSDBase : public TRkStack {
public:
    // Direct calls of the platform functions (results unchecked unless said otherwise).
    virtual int OsCloseSocket(TRkStackSocketHandle handle);
    virtual int OsRecv(TRkStackSocketHandle handle, void* buffer, std::size_t length, int flags);
    // Raises the last socket error on failure.
    virtual int OsSend(TRkStackSocketHandle handle, const void* buffer, std::size_t length,
                       int flags);
    virtual int OsShutdown(TRkStackSocketHandle handle, int how);
    virtual int OsSetSockOpt(TRkStackSocketHandle handle, int level, int optionName,
                             const void* value, socklen_t length);
    virtual int OsGetSockOpt(TRkStackSocketHandle handle, int level, int optionName, void* value,
                             socklen_t& length);
    virtual TRkStackSocketHandle OsSocket(int family, int type, int protocol, bool overlapped);
    // True when a stream socket of that family can be created (the trial socket is closed).
    virtual bool IPVersionUsable(TRkIPVersion ipVersion);
    // Raises on failure.
    virtual void SetBlockingMode(TRkStackSocketHandle handle, bool blocking);
    // True for a -1 result that means "would block"; other failures raise.
    virtual bool IsWouldBlock(int result);

    std::string SocketErrorText(int code) override;

    TRkStackSocketHandle CreateSocketHandle(int socketType, int protocol, TRkIPVersion ipVersion,
                                            bool overlapped = false) override;
    void BindSocket(TRkStackSocketHandle handle, const std::string& ip, int port,
                    TRkIPVersion ipVersion) override;
    void ConnectSocket(TRkStackSocketHandle handle, const std::string& ip, int port,
                       TRkIPVersion ipVersion) override;
    void ListenSocket(TRkStackSocketHandle handle, int backlog) override;
    TRkStackSocketHandle AcceptConnection(TRkStackSocketHandle listenHandle, std::string& ip,
                                          int& port, TRkIPVersion& ipVersion) override;
    void CloseSocketHandle(TRkStackSocketHandle handle) override;
    int SocketIoControl(TRkStackSocketHandle handle, unsigned long command, int& argument) override;
    void PeerAddress(TRkStackSocketHandle handle, std::string& ip, int& port) override;
    void LocalAddress(TRkStackSocketHandle handle, std::string& ip, int& port) override;
    int GetSocketOptionInt(TRkStackSocketHandle handle, int level, int optionName) override;
    void SetSocketOptionInt(TRkStackSocketHandle handle, int level, int optionName,
                            int value) override;
    int ReceiveBytes(TRkStackSocketHandle handle, TRkByteArray& buffer) override;
    int SendBytes(TRkStackSocketHandle handle, const TRkByteArray& buffer, int offset = 0,
                  int size = -1) override;
    bool IPv6Supported() override;

protected:
    static int FamilyOf(TRkIPVersion ipVersion);
    // Address text and port of a socket address; raises for a family other than IPv4/IPv6.
    void DecodeSocketAddress(const sockaddr_storage& address, std::string& ip, int& port,
                             TRkIPVersion* ipVersion = nullptr);

private:
    socklen_t EncodeSocketAddress(const std::string& ip, int port, TRkIPVersion ipVersion,
                                  sockaddr_storage& address);
};

}  // namespace rook
