#pragma once
// The process-wide socket stack: the one place that talks to the operating system's socket
// interface (creation, bind, connect, send, receive, readiness waits, name resolution,
// byte order, options) and turns its failures into ERkSocketError with fixed texts. One
// instance is shared by everything in the library, created by the first AcquireStack and
// destroyed by the last ReleaseStack.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Classes.h"
#include "common/RkException.h"
#include "common/RkGlobal.h"

namespace rook {

using TRkStackSocketHandle = int;
constexpr TRkStackSocketHandle Rk_INVALID_SOCKET = -1;

// Windows Sockets error numbers: the codes the stack reports on every platform, so that
// codes and their texts stay the same everywhere.
inline constexpr int Rk_WSA_NOT_ENOUGH_MEMORY = 8;
inline constexpr int Rk_WSAEINTR = 10004;
inline constexpr int Rk_WSAEBADF = 10009;
inline constexpr int Rk_WSAEACCES = 10013;
inline constexpr int Rk_WSAEFAULT = 10014;
inline constexpr int Rk_WSAEINVAL = 10022;
inline constexpr int Rk_WSAEMFILE = 10024;
inline constexpr int Rk_WSAEWOULDBLOCK = 10035;
inline constexpr int Rk_WSAEINPROGRESS = 10036;
inline constexpr int Rk_WSAEALREADY = 10037;
inline constexpr int Rk_WSAENOTSOCK = 10038;
inline constexpr int Rk_WSAEDESTADDRREQ = 10039;
inline constexpr int Rk_WSAEMSGSIZE = 10040;
inline constexpr int Rk_WSAEPROTOTYPE = 10041;
inline constexpr int Rk_WSAENOPROTOOPT = 10042;
inline constexpr int Rk_WSAEPROTONOSUPPORT = 10043;
inline constexpr int Rk_WSAESOCKTNOSUPPORT = 10044;
inline constexpr int Rk_WSAEOPNOTSUPP = 10045;
inline constexpr int Rk_WSAEPFNOSUPPORT = 10046;
inline constexpr int Rk_WSAEAFNOSUPPORT = 10047;
inline constexpr int Rk_WSAEADDRINUSE = 10048;
inline constexpr int Rk_WSAEADDRNOTAVAIL = 10049;
inline constexpr int Rk_WSAENETDOWN = 10050;
inline constexpr int Rk_WSAENETUNREACH = 10051;
inline constexpr int Rk_WSAENETRESET = 10052;
inline constexpr int Rk_WSAECONNABORTED = 10053;
inline constexpr int Rk_WSAECONNRESET = 10054;
inline constexpr int Rk_WSAENOBUFS = 10055;
inline constexpr int Rk_WSAEISCONN = 10056;
inline constexpr int Rk_WSAENOTCONN = 10057;
inline constexpr int Rk_WSAESHUTDOWN = 10058;
inline constexpr int Rk_WSAETOOMANYREFS = 10059;
inline constexpr int Rk_WSAETIMEDOUT = 10060;
inline constexpr int Rk_WSAECONNREFUSED = 10061;
inline constexpr int Rk_WSAELOOP = 10062;
inline constexpr int Rk_WSAENAMETOOLONG = 10063;
inline constexpr int Rk_WSAEHOSTDOWN = 10064;
inline constexpr int Rk_WSAEHOSTUNREACH = 10065;
inline constexpr int Rk_WSAENOTEMPTY = 10066;
inline constexpr int Rk_WSATYPE_NOT_FOUND = 10109;
inline constexpr int Rk_WSAHOST_NOT_FOUND = 11001;
inline constexpr int Rk_WSATRY_AGAIN = 11002;
inline constexpr int Rk_WSANO_RECOVERY = 11003;
inline constexpr int Rk_WSANO_DATA = 11004;

// Eight 16-bit groups of an IPv6 address.
using TRkIPv6Words = std::array<std::uint16_t, 8>;

// A failed socket call; LastError is the Windows Sockets number of the failure.
class ERkSocketError : public ERkException {
public:
    ERkSocketError(int lastError, const std::string& message)
        : ERkException(message), lastError_(lastError) {}
    explicit ERkSocketError(const std::string& message) : ERkSocketError(0, message) {}
    int LastError() const { return lastError_; }

private:
    int lastError_;
};

class ERkNotASocket : public ERkSocketError {
public:
    using ERkSocketError::ERkSocketError;
};

RK_DECLARE_EXCEPTION(ERkStackError, ERkException);
RK_DECLARE_EXCEPTION(ERkStackInitializationFailed, ERkStackError);
RK_DECLARE_EXCEPTION(ERkStackSetSizeExceeded, ERkStackError);
RK_DECLARE_EXCEPTION(ERkIPVersionUnsupported, ERkStackError);
RK_DECLARE_EXCEPTION(ERkInvalidServiceName, ERkException);
RK_DECLARE_EXCEPTION(ERkIPv6Unavailable, ERkException);

// A set of at most 64 socket handles that can wait for readiness; every operation holds the
// list's own lock, and a wait works on a copy so that it never holds the lock.
class TRkSocketList {
public:
    static constexpr int MaxHandles = 64;
    virtual ~TRkSocketList() = default;

    // Raises ERkStackSetSizeExceeded for an index outside the list.
    virtual TRkStackSocketHandle ItemAt(int index) = 0;
    // Raises ERkStackSetSizeExceeded when the list is full.
    virtual void AddHandle(TRkStackSocketHandle handle) = 0;
    virtual std::unique_ptr<TRkSocketList> CloneList() = 0;
    virtual int HandleCount() = 0;
    // Moves the last handle into the freed place; an absent handle is ignored.
    virtual void RemoveHandle(TRkStackSocketHandle handle) = 0;
    virtual void ClearHandles() = 0;
    virtual bool ContainsHandle(TRkStackSocketHandle handle) = 0;
    // Waits (ms, WaitForever or any negative value: no limit) until a handle is readable.
    virtual bool SelectReadable(int timeout) = 0;
    // The same wait; readyList (created when absent) receives exactly the readable handles.
    virtual bool SelectReadableList(std::unique_ptr<TRkSocketList>& readyList, int timeout) = 0;
};

// Waits on any of the three lists (each may be absent) and leaves in each only its ready
// handles; true when any handle is ready.
bool SelectLists(TRkSocketList* readList, TRkSocketList* writeList, int timeout,
                 TRkSocketList* exceptList = nullptr);

// A new, empty list of the platform's class.
std::unique_ptr<TRkSocketList> NewSocketList();

class TRkStack {
public:
    TRkStack() = default;
    virtual ~TRkStack() = default;
    TRkStack(const TRkStack&) = delete;
    TRkStack& operator=(const TRkStack&) = delete;

    // Name resolution. Lookups raise ERkSocketError (11001 "Host not found." for a name
    // that does not exist).
    virtual std::string LookupHostAddress(const std::string& hostName, TRkIPVersion ipVersion) = 0;
    virtual std::string LookupHostName(const std::string& address, TRkIPVersion ipVersion) = 0;
    virtual std::string LocalHostName() = 0;
    // Refills the list of this machine's IPv4 addresses.
    virtual void FillLocalAddresses() = 0;
    virtual std::string FirstLocalAddress();
    virtual const TStringList& LocalAddressList();

    // Sockets.
    virtual TRkStackSocketHandle CreateSocketHandle(int socketType, int protocol,
                                                    TRkIPVersion ipVersion,
                                                    bool overlapped = false) = 0;
    // Empty ip means any address.
    virtual void BindSocket(TRkStackSocketHandle handle, const std::string& ip, int port,
                            TRkIPVersion ipVersion) = 0;
    virtual void ConnectSocket(TRkStackSocketHandle handle, const std::string& ip, int port,
                               TRkIPVersion ipVersion) = 0;
    virtual void ListenSocket(TRkStackSocketHandle handle, int backlog) = 0;
    virtual TRkStackSocketHandle AcceptConnection(TRkStackSocketHandle listenHandle,
                                                  std::string& ip, int& port,
                                                  TRkIPVersion& ipVersion) = 0;
    // Shuts down the sending direction, then closes; neither result is checked.
    virtual void CloseSocketHandle(TRkStackSocketHandle handle) = 0;
    virtual int SocketIoControl(TRkStackSocketHandle handle, unsigned long command,
                                int& argument) = 0;
    virtual void PeerAddress(TRkStackSocketHandle handle, std::string& ip, int& port) = 0;
    virtual void LocalAddress(TRkStackSocketHandle handle, std::string& ip, int& port) = 0;
    virtual int GetSocketOptionInt(TRkStackSocketHandle handle, int level, int optionName) = 0;
    virtual void SetSocketOptionInt(TRkStackSocketHandle handle, int level, int optionName,
                                    int value) = 0;
    // Receives into the whole (non-empty) array; 0 when the peer closed.
    virtual int ReceiveBytes(TRkStackSocketHandle handle, TRkByteArray& buffer) = 0;
    // Sends size bytes from offset (-1: the rest); returns the count the system accepted.
    virtual int SendBytes(TRkStackSocketHandle handle, const TRkByteArray& buffer, int offset = 0,
                          int size = -1) = 0;
    virtual bool IPv6Supported() = 0;

    // Byte order.
    virtual std::uint16_t HostToNet16(std::uint16_t value);
    virtual std::uint32_t HostToNet32(std::uint32_t value);
    virtual std::uint64_t HostToNet64(std::uint64_t value);
    virtual TRkIPv6Words HostToNetIPv6(const TRkIPv6Words& words);
    virtual std::uint16_t NetToHost16(std::uint16_t value);
    virtual std::uint32_t NetToHost32(std::uint32_t value);
    virtual std::uint64_t NetToHost64(std::uint64_t value);
    virtual TRkIPv6Words NetToHostIPv6(const TRkIPv6Words& words);

    // Errors.
    // The Windows Sockets number of the calling thread's last socket failure.
    virtual int LastSocketError() = 0;
    // "Socket Error # <code>" CR LF and the code's text (empty for an unknown code).
    virtual std::string SocketErrorText(int code) = 0;

    // Helpers over the operations above.
    static bool IsIPv4Text(std::string_view text);
    static bool IsIPv4MulticastGroup(std::string_view text);
    static bool IsIPv6MulticastGroup(std::string_view text);
    // "localhost" and address texts resolve without a lookup.
    std::string ResolveHostAddress(const std::string& host, TRkIPVersion ipVersion);
    // address: 4 bytes (IPv4) or 16 bytes (IPv6) in network order.
    std::string AddressToText(const TRkByteArray& address, TRkIPVersion ipVersion);
    void TextToAddress(std::string_view text, TRkByteArray& address, TRkIPVersion ipVersion);
    int CheckSocketResult(int result);
    // 0 unless result is -1; then the last error when tolerated, else it is raised.
    int CheckSocketResultExcept(int result, std::initializer_list<int> tolerated);
    [[noreturn]] void RaiseSocketErrorCode(int code);
    [[noreturn]] void RaiseLastOsSocketError();
    [[noreturn]] static void RaiseIPVersionUnsupported();

    // The host name read when the stack was created.
    const std::string& HostName() const { return hostName_; }

protected:
    TStringList& LocalAddressStore();

private:
    friend void AcquireStack();
    std::string hostName_;
    std::unique_ptr<TStringList> localAddresses_;
};

// The "stack class": makes the platform's stack. Set at start-up to the Linux stack.
using TRkStackClass = std::unique_ptr<TRkStack> (*)();
void SetStackClass(TRkStackClass stackClass);
TRkStackClass StackClass();

// The shared stack, or nullptr while nothing holds it.
TRkStack* SharedStack();

// Under the stack lock: counts a user; the first one creates the stack. Raises ERkException
// "Stack Class is undefined." without a stack class and "Stack already created." when a stack
// exists though nothing held it.
void AcquireStack();
// Under the stack lock: the last user destroys the stack.
void ReleaseStack();
// Number of live users (for diagnostics and tests).
int StackUsageCount();

// Holds the stack for the lifetime of its owner (components, buffers).
class TRkStackHold {
public:
    TRkStackHold() { AcquireStack(); }
    ~TRkStackHold() { ReleaseStack(); }
    TRkStackHold(const TRkStackHold&) { AcquireStack(); }
    TRkStackHold& operator=(const TRkStackHold&) { return *this; }
};

}  // namespace rook
