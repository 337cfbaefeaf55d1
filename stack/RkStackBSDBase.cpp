#include "stack/RkStackBSDBase.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rook {

namespace {

struct TErrorText {
    int code;
    const char* text;
};

// Texts of the Windows Sockets error numbers that the stack reports.
constexpr TErrorText ErrorTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Buffer fault."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
    {11001, "Host not found."},
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Platform calls

int TRkStackBSDBase::OsCloseSocket(TRkStackSocketHandle handle) { return ::close(handle); }

int TRkStackBSDBase::OsRecv(TRkStackSocketHandle handle, void* buffer, std::size_t length,
                            int flags) {
    ssize_t result;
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

TRkStackSocketHandle TRkStackBSDBase::OsSocket(int family, int type, int protocol,
                                               bool /*overlapped*/) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

bool TRkStackBSDBase::IPVersionUsable(TRkIPVersion ipVersion) {
    const TRkStackSocketHandle trial = OsSocket(FamilyOf(ipVersion), SOCK_STREAM, 0, false);
    if (trial == Rk_INVALID_SOCKET) return false;
    OsCloseSocket(trial);
    return true;
}

void TRkStackBSDBase::SetBlockingMode(TRkStackSocketHandle handle, bool blocking) {
    int value = blocking ? 0 : 1;
    CheckSocketResult(SocketIoControl(handle, FIONBIO, value));
}

bool TRkStackBSDBase::IsWouldBlock(int result) {
    if (result != -1) return false;
    return CheckSocketResultExcept(result, {10035}) == 10035;
}

std::string TRkStackBSDBase::SocketErrorText(int code) {
    const char* text = "";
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
    RaiseIPVersionUnsupported();
}

socklen_t TRkStackBSDBase::EncodeSocketAddress(const std::string& ip, int port,
                                               TRkIPVersion ipVersion,
                                               sockaddr_storage& address) {
    if (port < 0 || port > 65535) {
        throw ERangeError(FormatText("Port %d is out of range", {port}));
    }
    std::memset(&address, 0, sizeof(address));
    TRkByteArray bytes;
    switch (ipVersion) {
        case Rk_IPv4: {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_port = HostToNet16(static_cast<std::uint16_t>(port));
            if (!ip.empty()) {
                TextToAddress(ip, bytes, Rk_IPv4);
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
                                                         TRkIPVersion ipVersion,
                                                         bool overlapped) {
    return CheckSocketResult(OsSocket(FamilyOf(ipVersion), socketType, protocol, overlapped));
}

void TRkStackBSDBase::BindSocket(TRkStackSocketHandle handle, const std::string& ip, int port,
                                 TRkIPVersion ipVersion) {
    sockaddr_storage address;
    const socklen_t length = EncodeSocketAddress(ip, port, ipVersion, address);
    CheckSocketResult(::bind(handle, reinterpret_cast<sockaddr*>(&address), length));
}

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
    socklen_t length = sizeof(address);
    int handle;
    do {
        handle = ::accept4(listenHandle, reinterpret_cast<sockaddr*>(&address), &length,
                           SOCK_CLOEXEC);
    } while (handle == -1 && errno == EINTR);
    CheckSocketResult(handle);
    DecodeSocketAddress(address, ip, port, &ipVersion);
    return handle;
}

void TRkStackBSDBase::CloseSocketHandle(TRkStackSocketHandle handle) {
    // Shutting down also wakes a connect that another thread is blocked in.
    OsShutdown(handle, SHUT_WR);
    OsCloseSocket(handle);
}

int TRkStackBSDBase::SocketIoControl(TRkStackSocketHandle handle, unsigned long command,
                                     int& argument) {
    return ::ioctl(handle, command, &argument);
}

void TRkStackBSDBase::PeerAddress(TRkStackSocketHandle handle, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    CheckSocketResult(::getpeername(handle, reinterpret_cast<sockaddr*>(&address), &length));
    DecodeSocketAddress(address, ip, port);
}

void TRkStackBSDBase::LocalAddress(TRkStackSocketHandle handle, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    CheckSocketResult(::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length));
    DecodeSocketAddress(address, ip, port);
}

int TRkStackBSDBase::GetSocketOptionInt(TRkStackSocketHandle handle, int level,
                                        int optionName) {
    int value = 0;
    socklen_t length = sizeof(value);
    CheckSocketResult(OsGetSockOpt(handle, level, optionName, &value, length));
    return value;
}

void TRkStackBSDBase::SetSocketOptionInt(TRkStackSocketHandle handle, int level, int optionName,
                                         int value) {
    CheckSocketResult(OsSetSockOpt(handle, level, optionName, &value, sizeof(value)));
}

int TRkStackBSDBase::ReceiveBytes(TRkStackSocketHandle handle, TRkByteArray& buffer) {
    return CheckSocketResult(OsRecv(handle, buffer.data(), buffer.size(), 0));
}

int TRkStackBSDBase::SendBytes(TRkStackSocketHandle handle, const TRkByteArray& buffer,
                               int offset, int size) {
    const int length = static_cast<int>(buffer.size());
    if (offset < 0 || offset > length) {
        throw ERangeError(FormatText("Send offset %d is out of range", {offset}));
    }
    if (size < 0 || size > length - offset) size = length - offset;
    return OsSend(handle, buffer.data() + offset, static_cast<std::size_t>(size), 0);
}

bool TRkStackBSDBase::IPv6Supported() { return IPVersionUsable(Rk_IPv6); }

}  // namespace rook
