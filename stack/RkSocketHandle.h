#pragma once
// One operating-system socket with its local and peer addresses and its IP version. The
// handle lock lets another thread close the socket while a connect is blocked in it: the
// connect then fails, and its address refresh sees the closed state.
#include <atomic>
#include <memory>
#include <string>

#include "common/Classes.h"
#include "stack/RkStack.h"

namespace rook {

class TRkSocketHandle : public TCollectionItem {
public:
    // Runs after every readiness wait, told whether the wait ended without data. The layer
    // above installs its anti-freeze here while one exists; none runs by default.
    using TWaitHook = void (*)(bool idle);
    static void SetWaitHook(TWaitHook hook);

    explicit TRkSocketHandle(TCollection* collection = nullptr);
    ~TRkSocketHandle() override;
    std::string ClassName() const override { return "TRkSocketHandle"; }
    // Copies IP, Port, PeerIPText, PeerPortNumber and IPVersion of another socket handle.
    void Assign(const TPersistent& source) override;

    TRkStackSocketHandle OsHandle() const { return osHandle_; }
    bool HasHandle() const { return hasHandle_; }
    const std::string& IP() const { return ip_; }
    void SetIP(const std::string& value) { ip_ = value; }
    int Port() const { return port_; }
    void SetPort(int value) { port_ = value; }
    int ClientPortMin() const { return clientPortMin_; }
    void SetClientPortMin(int value) { clientPortMin_ = value; }
    int ClientPortMax() const { return clientPortMax_; }
    void SetClientPortMax(int value) { clientPortMax_ = value; }
    const std::string& PeerIPText() const { return peerIP_; }
    int PeerPortNumber() const { return peerPort_; }
    TRkIPVersion IPVersion() const { return ipVersion_; }
    // Raises ERkCannotSetIPVersionWhenConnected when changed while a socket exists.
    void SetIPVersion(TRkIPVersion value);
    bool UseOverlapped() const { return useOverlapped_; }
    void SetUseOverlapped(bool value) { useOverlapped_ = value; }

    // Closes the socket (under the handle lock); no effect without one.
    virtual void CloseHandleSocket();
    // Blocking connect to PeerIPText:PeerPortNumber; refreshes both addresses afterwards
    // unless the socket was closed meanwhile.
    virtual void ConnectToPeer();
    // Closes any current socket and creates a new one of IPVersion.
    void AllocateHandle(int socketType, int protocol);
    // Binds to IP:Port, or to a free port of the client port range (tried from the top).
    void BindLocal();
    void SetPeerAddress(const std::string& ip, int port, TRkIPVersion ipVersion);
    void SetLocalAddress(const std::string& ip, int port, TRkIPVersion ipVersion);
    int ReceiveInto(TRkByteArray& buffer);
    int SendFrom(const TRkByteArray& buffer, int offset = 0, int size = -1);
    // Accepts a connection of a listening socket into this handle.
    bool AcceptFrom(TRkStackSocketHandle listenHandle);
    // Raises ERkConnClosedGracefully without a socket; otherwise WaitForData.
    bool IsReadable(int timeout);
    bool WaitForData(int timeout);
    // Forgets the socket (closing it if still open) and the peer address; with resetLocal
    // also the local address.
    void ResetAddresses(bool resetLocal);
    void RefreshLocalAddress();
    void RefreshPeerAddress();
    void AdoptHandle(TRkStackSocketHandle handle);

private:
    bool TryBindLocal(int port);

    // A handle may live outside any component, so it holds the stack itself.
    TRkStackHold stack_;
    TRkStackSocketHandle osHandle_ = Rk_INVALID_SOCKET;
    // Read without the lock by the owning thread while a connect thread may clear it.
    std::atomic<bool> hasHandle_{false};
    std::string ip_;
    int port_ = 0;
    int clientPortMin_ = 0;
    int clientPortMax_ = 0;
    std::string peerIP_;
    int peerPort_ = 0;
    TRkIPVersion ipVersion_ = Rk_IPv4;
    bool useOverlapped_ = false;
    TRkCriticalSection handleLock_;
    std::unique_ptr<TRkSocketList> readWaitList_;
};

}  // namespace rook
