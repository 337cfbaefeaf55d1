/*
 * Wraps the BSD socket calls for creating, connecting, configuring and using sockets, and turns
 * their failures into raised errors through CheckSocketResult. The public operations sit on a thin
 * layer of Os calls that hand back the raw result, except OsSend, which checks for itself.
 * Addresses travel as text plus port: EncodeSocketAddress builds the structure for bind and
 * connect, and DecodeSocketAddress reads one back after accept, getpeername or getsockname. A
 * check has to follow its system call directly, because the error number is gone once another call
 * overwrites it. Handles from CreateSocketHandle and AcceptConnection belong to the caller, who
 * ends them with CloseSocketHandle.
 */
#include "stack/RkStackBSDBase.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rook {

namespace {

// Pairs one error number with its message. The text points to a string literal, which lives as
// long as the program, so SocketErrorText can keep the bare pointer.
struct TErrorText {
    int code;
    const char* text;
};

// Texts of the Windows Sockets error numbers that the stack reports.
constexpr TErrorText ErrorTexts[] = {
    {Rk_WSAEINTR, "Interrupted system call."},
    {Rk_WSAEBADF, "Bad file number."},
    {Rk_WSAEACCES, "Access denied."},
    {Rk_WSAEFAULT, "Buffer fault."},
    {Rk_WSAEINVAL, "Invalid argument."},
    {Rk_WSAEMFILE, "Too many open files."},
    {Rk_WSAEWOULDBLOCK, "Operation would block."},
    {Rk_WSAEINPROGRESS, "Operation now in progress."},
    {Rk_WSAEALREADY, "Operation already in progress."},
    {Rk_WSAENOTSOCK, "Socket operation on non-socket."},
    {Rk_WSAEDESTADDRREQ, "Destination address required."},
    {Rk_WSAEMSGSIZE, "Message too long."},
    {Rk_WSAEPROTOTYPE, "Protocol wrong type for socket."},
    {Rk_WSAENOPROTOOPT, "Bad protocol option."},
    {Rk_WSAEPROTONOSUPPORT, "Protocol not supported."},
    {Rk_WSAESOCKTNOSUPPORT, "Socket type not supported."},
    {Rk_WSAEOPNOTSUPP, "Operation not supported on socket."},
    {Rk_WSAEPFNOSUPPORT, "Protocol family not supported."},
    {Rk_WSAEAFNOSUPPORT, "Address family not supported by protocol family."},
    {Rk_WSAEADDRINUSE, "Address already in use."},
    {Rk_WSAEADDRNOTAVAIL, "Cannot assign requested address."},
    {Rk_WSAENETDOWN, "Network is down."},
    {Rk_WSAENETUNREACH, "Network is unreachable."},
    {Rk_WSAENETRESET, "Net dropped connection or reset."},
    {Rk_WSAECONNABORTED, "Software caused connection abort."},
    {Rk_WSAECONNRESET, "Connection reset by peer."},
    {Rk_WSAENOBUFS, "No buffer space available."},
    {Rk_WSAEISCONN, "Socket is already connected."},
    {Rk_WSAENOTCONN, "Socket is not connected."},
    {Rk_WSAESHUTDOWN, "Cannot send or receive after socket is closed."},
    {Rk_WSAETOOMANYREFS, "Too many references, cannot splice."},
    {Rk_WSAETIMEDOUT, "Connection timed out."},
    {Rk_WSAECONNREFUSED, "Connection refused."},
    {Rk_WSAELOOP, "Too many levels of symbolic links."},
    {Rk_WSAENAMETOOLONG, "File name too long."},
    {Rk_WSAEHOSTDOWN, "Host is down."},
    {Rk_WSAEHOSTUNREACH, "No route to host."},
    {Rk_WSAENOTEMPTY, "Directory not empty"},
    {Rk_WSAHOST_NOT_FOUND, "Host not found."},
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Platform calls

int TRkStackBSDBase::OsCloseSocket(TRkStackSocketHandle handle) { return ::close(handle); }

// Hands a failure back as -1 with errno intact, so a caller can either raise through
// CheckSocketResult, as ReceiveBytes does, or ask IsWouldBlock first.
int TRkStackBSDBase::OsRecv(TRkStackSocketHandle handle, void* buffer, std::size_t length,
                            int flags) {
    ssize_t result;
    // A signal that arrives before any data gives EINTR, which is no fault of the connection, so
    // the call is simply repeated.
    do {
        result = ::recv(handle, buffer, length, flags);
    } while (result == -1 && errno == EINTR);
    return static_cast<int>(result);
}

int TRkStackBSDBase::OsSend(TRkStackSocketHandle handle, const void* buffer, std::size_t length,
                            int flags) {
    ssize_t result;
    do {
        // A peer that went away must give an error, not a signal that ends the process.
        result = ::send(handle, buffer, length, flags | MSG_NOSIGNAL);
    } while (result == -1 && errno == EINTR);
    // The check is made here, so SendBytes returns this result without checking again. The count
    // may be smaller than length when the socket accepts only part of the data.
    return CheckSocketResult(static_cast<int>(result));
}

int TRkStackBSDBase::OsShutdown(TRkStackSocketHandle handle, int how) {
    return ::shutdown(handle, how);
}

int TRkStackBSDBase::OsSetSockOpt(TRkStackSocketHandle handle, int level, int optionName,
                                  const void* value, socklen_t length) {
    return ::setsockopt(handle, level, optionName, value, length);
}

int TRkStackBSDBase::OsGetSockOpt(TRkStackSocketHandle handle, int level, int optionName,
                                  void* value, socklen_t& length) {
    return ::getsockopt(handle, level, optionName, value, &length);
}

// SOCK_CLOEXEC is set in the same call that creates the socket, so a program started by another
// thread at that moment cannot inherit the descriptor. The overlapped flag has no effect here.
TRkStackSocketHandle TRkStackBSDBase::OsSocket(int family, int type, int protocol,
                                               bool /*overlapped*/) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

// Tests by trying: whatever makes the socket call fail gives false, including a shortage of
// descriptors, and nothing is raised for it.
bool TRkStackBSDBase::IPVersionUsable(TRkIPVersion ipVersion) {
    const TRkStackSocketHandle trial = OsSocket(FamilyOf(ipVersion), SOCK_STREAM, 0, false);
    if (trial == Rk_INVALID_SOCKET) return false;
    OsCloseSocket(trial);
    return true;
}

void TRkStackBSDBase::SetBlockingMode(TRkStackSocketHandle handle, bool blocking) {
    // FIONBIO switches non-blocking mode on for a non-zero value, so the flag is inverted:
    // blocking true passes 0, false passes 1. It needs a variable because SocketIoControl takes
    // the argument by reference.
    int value = blocking ? 0 : 1;
    CheckSocketResult(SocketIoControl(handle, FIONBIO, value));
}

// Must run straight after the failed call, while the last socket error still belongs to it.
// Results other than -1 return false without looking at the error.
bool TRkStackBSDBase::IsWouldBlock(int result) {
    if (result != -1) return false;
    return CheckSocketResultExcept(result, {Rk_WSAEWOULDBLOCK}) == Rk_WSAEWOULDBLOCK;
}

std::string TRkStackBSDBase::SocketErrorText(int code) {
    const char* text = "";
    // A number missing from the table leaves text empty, so code 7 without an entry still gives
    // "Socket Error # 7" followed by a line break.
    for (const TErrorText& entry : ErrorTexts) {
        if (entry.code == code) text = entry.text;
    }
    return FormatText("Socket Error # %d\r\n%s", {code, text});
}

// ---------------------------------------------------------------------------------------
// Socket addresses

int TRkStackBSDBase::FamilyOf(TRkIPVersion ipVersion) {
    switch (ipVersion) {
        case Rk_IPv4:
            return AF_INET;
        case Rk_IPv6:
            return AF_INET6;
    }
    // Reached only when ipVersion holds a value outside the two cases, for instance after a cast
    // from an integer.
    RaiseIPVersionUnsupported();
}

// Fills address for the given family and returns the size of that family's structure, which bind
// and connect need instead of the size of sockaddr_storage.
socklen_t TRkStackBSDBase::EncodeSocketAddress(const std::string& ip, int port,
                                               TRkIPVersion ipVersion, sockaddr_storage& address) {
    // Checked before the cast to 16 bits below, which would otherwise wrap silently: 65536 would
    // become port 0 and -1 would become 65535.
    if (port < 0 || port > 65535) {
        throw ERangeError(FormatText("Port %d is out of range", {port}));
    }
    // Clears the fields that are not set below, such as the IPv6 scope and flow label. It also
    // makes an empty ip mean the wildcard address, so BindSocket then listens on all interfaces.
    std::memset(&address, 0, sizeof(address));
    TRkByteArray bytes;
    switch (ipVersion) {
        case Rk_IPv4: {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_port = HostToNet16(static_cast<std::uint16_t>(port));
            if (!ip.empty()) {
                TextToAddress(ip, bytes, Rk_IPv4);
                // Copies exactly 4 bytes, so TextToAddress has to leave at least that many in
                // bytes; the IPv6 case relies on 16 in the same way.
                std::memcpy(&v4.sin_addr, bytes.data(), 4);
            }
            return sizeof(sockaddr_in);
        }
        case Rk_IPv6: {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_port = HostToNet16(static_cast<std::uint16_t>(port));
            if (!ip.empty()) {
                TextToAddress(ip, bytes, Rk_IPv6);
                std::memcpy(&v6.sin6_addr, bytes.data(), 16);
            }
            return sizeof(sockaddr_in6);
        }
    }
    RaiseIPVersionUnsupported();
}

// Goes by the family stored in the address, not by what the caller expects. For an unsupported
// family it raises before ip or port is changed.
void TRkStackBSDBase::DecodeSocketAddress(const sockaddr_storage& address, std::string& ip,
                                          int& port, TRkIPVersion* ipVersion) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ip = AddressToText(MemoryToBytes(&v4.sin_addr, 4), Rk_IPv4);
        port = NetToHost16(v4.sin_port);
        if (ipVersion != nullptr) *ipVersion = Rk_IPv4;
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ip = AddressToText(MemoryToBytes(&v6.sin6_addr, 16), Rk_IPv6);
        port = NetToHost16(v6.sin6_port);
        if (ipVersion != nullptr) *ipVersion = Rk_IPv6;
    } else {
        RaiseIPVersionUnsupported();
    }
}

// ---------------------------------------------------------------------------------------
// Socket operations

TRkStackSocketHandle TRkStackBSDBase::CreateSocketHandle(int socketType, int protocol,
                                                         TRkIPVersion ipVersion, bool overlapped) {
    // The handle is checked like any other result, because a failed socket call also returns -1.
    return CheckSocketResult(OsSocket(FamilyOf(ipVersion), socketType, protocol, overlapped));
}

void TRkStackBSDBase::BindSocket(TRkStackSocketHandle handle, const std::string& ip, int port,
                                 TRkIPVersion ipVersion) {
    sockaddr_storage address;
    const socklen_t length = EncodeSocketAddress(ip, port, ipVersion, address);
    CheckSocketResult(::bind(handle, reinterpret_cast<sockaddr*>(&address), length));
}

// On a non-blocking socket, connect normally reports EINPROGRESS, which surfaces here as a raised
// error although the attempt goes on. Callers that use that mode have to expect it.
void TRkStackBSDBase::ConnectSocket(TRkStackSocketHandle handle, const std::string& ip, int port,
                                    TRkIPVersion ipVersion) {
    sockaddr_storage address;
    const socklen_t length = EncodeSocketAddress(ip, port, ipVersion, address);
    CheckSocketResult(::connect(handle, reinterpret_cast<sockaddr*>(&address), length));
}

void TRkStackBSDBase::ListenSocket(TRkStackSocketHandle handle, int backlog) {
    CheckSocketResult(::listen(handle, backlog));
}

TRkStackSocketHandle TRkStackBSDBase::AcceptConnection(TRkStackSocketHandle listenHandle,
                                                       std::string& ip, int& port,
                                                       TRkIPVersion& ipVersion) {
    sockaddr_storage address{};
    // Tells accept4 how much room address has; the kernel overwrites it with the size it used.
    socklen_t length = sizeof(address);
    int handle;
    do {
        handle =
            ::accept4(listenHandle, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    } while (handle == -1 && errno == EINTR);
    // Has to come before decoding, since after a failure address holds no peer. The accepted
    // socket starts in blocking mode even if the listener is non-blocking, because Linux does not
    // pass that flag on.
    CheckSocketResult(handle);
    DecodeSocketAddress(address, ip, port, &ipVersion);
    return handle;
}

void TRkStackBSDBase::CloseSocketHandle(TRkStackSocketHandle handle) {
    // Shutting down also wakes a connect that another thread is blocked in.
    OsShutdown(handle, SHUT_WR);
    // Neither result is checked: shutdown fails with ENOTCONN on a socket that was never
    // connected, and the close must still run to release the descriptor.
    OsCloseSocket(handle);
}

// The argument works in both directions: FIONBIO reads it, while a query such as FIONREAD writes
// its answer there. The result is not checked, so callers do that, as SetBlockingMode does.
int TRkStackBSDBase::SocketIoControl(TRkStackSocketHandle handle, unsigned long command,
                                     int& argument) {
    return ::ioctl(handle, command, &argument);
}

// Raises if the socket is not connected, leaving ip and port as they were.
void TRkStackBSDBase::PeerAddress(TRkStackSocketHandle handle, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    CheckSocketResult(::getpeername(handle, reinterpret_cast<sockaddr*>(&address), &length));
    DecodeSocketAddress(address, ip, port);
}

// After binding to port 0 this is the way to learn which port the system picked.
void TRkStackBSDBase::LocalAddress(TRkStackSocketHandle handle, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    CheckSocketResult(::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length));
    DecodeSocketAddress(address, ip, port);
}

int TRkStackBSDBase::GetSocketOptionInt(TRkStackSocketHandle handle, int level, int optionName) {
    // Starts at 0 so that bytes an option leaves unfilled do not hold random data.
    int value = 0;
    socklen_t length = sizeof(value);
    CheckSocketResult(OsGetSockOpt(handle, level, optionName, &value, length));
    return value;
}

// Suits only options whose value is a plain int. Those that take a structure, such as SO_LINGER,
// need OsSetSockOpt.
void TRkStackBSDBase::SetSocketOptionInt(TRkStackSocketHandle handle, int level, int optionName,
                                         int value) {
    CheckSocketResult(OsSetSockOpt(handle, level, optionName, &value, sizeof(value)));
}

// The size of buffer is the most that is read, and it is not changed afterwards, so only the first
// bytes up to the returned count are new. On a stream, 0 means that the peer has finished sending.
int TRkStackBSDBase::ReceiveBytes(TRkStackSocketHandle handle, TRkByteArray& buffer) {
    return CheckSocketResult(OsRecv(handle, buffer.data(), buffer.size(), 0));
}

int TRkStackBSDBase::SendBytes(TRkStackSocketHandle handle, const TRkByteArray& buffer, int offset,
                               int size) {
    const int length = static_cast<int>(buffer.size());
    // An offset equal to the length is allowed and leaves nothing to send.
    if (offset < 0 || offset > length) {
        throw ERangeError(FormatText("Send offset %d is out of range", {offset}));
    }
    // A negative size, the default, means the rest of the buffer, and a larger one is cut to it.
    // With 10 bytes and offset 4, both -1 and 20 become 6. Comparing with length - offset avoids
    // the overflow that offset + size could cause.
    if (size < 0 || size > length - offset) size = length - offset;
    return OsSend(handle, buffer.data() + offset, static_cast<std::size_t>(size), 0);
}

bool TRkStackBSDBase::IPv6Supported() { return IPVersionUsable(Rk_IPv6); }

}  // namespace rook
