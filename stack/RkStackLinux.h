#pragma once
// The socket stack on Linux: error numbers, name services and poll()-based socket lists.
#include <vector>

#include "stack/RkStackBSDBase.h"

namespace rook {

// The Windows Sockets number for an operating-system error number (errno); numbers without
// a counterpart are kept as they are.
int SocketErrorFromErrno(int osError);
// The socket error code for a getaddrinfo result; EAI_SYSTEM gives the errno's code.
int SocketErrorFromAddrInfo(int result, int osError);

class TRkStackLinux : public TRkStackBSDBase {
public:
    std::string LookupHostAddress(const std::string& hostName, TRkIPVersion ipVersion) override;
    std::string LookupHostName(const std::string& address, TRkIPVersion ipVersion) override;
    std::string LocalHostName() override;
    // The IPv4 addresses of the machine's interfaces (no name lookup involved).
    void FillLocalAddresses() override;
    int LastSocketError() override;
};

// The default stack class.
std::unique_ptr<TRkStack> CreateLinuxStack();

// A socket list kept as an array of handles and waited on with poll().
class TRkSocketListLinux : public TRkSocketList {
public:
    TRkStackSocketHandle ItemAt(int index) override;
    void AddHandle(TRkStackSocketHandle handle) override;
    std::unique_ptr<TRkSocketList> CloneList() override;
    int HandleCount() override;
    void RemoveHandle(TRkStackSocketHandle handle) override;
    void ClearHandles() override;
    bool ContainsHandle(TRkStackSocketHandle handle) override;
    bool SelectReadable(int timeout) override;
    bool SelectReadableList(std::unique_ptr<TRkSocketList>& readyList, int timeout) override;

    std::vector<TRkStackSocketHandle> Snapshot();
    void Replace(const std::vector<TRkStackSocketHandle>& handles);

private:
    TRkCriticalSection lock_;
    std::vector<TRkStackSocketHandle> handles_;
};

}  // namespace rook
