/*
 * Supplies the Linux side of the stack: it translates system and resolver errors into Windows
 * Sockets numbers, looks up names and addresses, and waits on groups of sockets with poll().
 * LastSocketError puts errno through the same translation that the lookups use, so callers see one
 * set of numbers. Each socket list protects its handles with its own lock, and its waits work on a
 * Snapshot, so the lock is free while poll blocks. The waits share one path: build the pollfd
 * array, poll until not interrupted, check the result, then sort the reported events into lists.
 */
#include "stack/RkStackLinux.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

namespace rook {

// One line per mapping: it reads as the table it is.
// clang-format off
int SocketErrorFromErrno(int osError) {
    // Several system errors can share one number, as EMFILE and ENFILE do, so the mapping cannot
    // be reversed.
    switch (osError) {
        case 0: return 0;
        case EINTR: return Rk_WSAEINTR;
        case EBADF: return Rk_WSAEBADF;
        case EACCES: case EPERM: return Rk_WSAEACCES;
        case EFAULT: return Rk_WSAEFAULT;
        case EINVAL: return Rk_WSAEINVAL;
        case EMFILE: case ENFILE: return Rk_WSAEMFILE;
        // Both names have the same value on Linux, so a second case label would not compile.
        case EAGAIN: return Rk_WSAEWOULDBLOCK;  // also EWOULDBLOCK
        case EINPROGRESS: return Rk_WSAEINPROGRESS;
        case EALREADY: return Rk_WSAEALREADY;
        case ENOTSOCK: return Rk_WSAENOTSOCK;
        case EDESTADDRREQ: return Rk_WSAEDESTADDRREQ;
        case EMSGSIZE: return Rk_WSAEMSGSIZE;
        case EPROTOTYPE: return Rk_WSAEPROTOTYPE;
        case ENOPROTOOPT: return Rk_WSAENOPROTOOPT;
        case EPROTONOSUPPORT: return Rk_WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT: return Rk_WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP: return Rk_WSAEOPNOTSUPP;  // also ENOTSUP
        case EPFNOSUPPORT: return Rk_WSAEPFNOSUPPORT;
        case EAFNOSUPPORT: return Rk_WSAEAFNOSUPPORT;
        case EADDRINUSE: return Rk_WSAEADDRINUSE;
        case EADDRNOTAVAIL: return Rk_WSAEADDRNOTAVAIL;
        case ENETDOWN: return Rk_WSAENETDOWN;
        case ENETUNREACH: return Rk_WSAENETUNREACH;
        case ENETRESET: return Rk_WSAENETRESET;
        case ECONNABORTED: return Rk_WSAECONNABORTED;
        case ECONNRESET: return Rk_WSAECONNRESET;
        case ENOBUFS: case ENOMEM: return Rk_WSAENOBUFS;
        case EISCONN: return Rk_WSAEISCONN;
        case ENOTCONN: return Rk_WSAENOTCONN;
        // EPIPE is what a send to a closed connection gives once MSG_NOSIGNAL suppresses the
        // signal, so OsSend reports that case as Rk_WSAESHUTDOWN.
        case ESHUTDOWN: case EPIPE: return Rk_WSAESHUTDOWN;
        case ETOOMANYREFS: return Rk_WSAETOOMANYREFS;
        case ETIMEDOUT: return Rk_WSAETIMEDOUT;
        case ECONNREFUSED: return Rk_WSAECONNREFUSED;
        case ELOOP: return Rk_WSAELOOP;
        case ENAMETOOLONG: return Rk_WSAENAMETOOLONG;
        case EHOSTDOWN: return Rk_WSAEHOSTDOWN;
        case EHOSTUNREACH: return Rk_WSAEHOSTUNREACH;
        case ENOTEMPTY: return Rk_WSAENOTEMPTY;
        // An unmapped number such as ENOSPC passes through unchanged, and SocketErrorText then
        // finds no message for it.
        default: return osError;
    }
}

// The osError argument matters only for EAI_SYSTEM; with the other results errno says nothing
// about the lookup.
int SocketErrorFromAddrInfo(int result, int osError) {
    switch (result) {
        case EAI_AGAIN: return Rk_WSATRY_AGAIN;
        case EAI_BADFLAGS: return Rk_WSAEINVAL;
        case EAI_FAIL: return Rk_WSANO_RECOVERY;
        case EAI_FAMILY: return Rk_WSAEAFNOSUPPORT;
        case EAI_MEMORY: return Rk_WSA_NOT_ENOUGH_MEMORY;
        case EAI_NODATA: case EAI_ADDRFAMILY: return Rk_WSANO_DATA;
        case EAI_NONAME: return Rk_WSAHOST_NOT_FOUND;
        case EAI_SERVICE: return Rk_WSATYPE_NOT_FOUND;
        case EAI_SOCKTYPE: return Rk_WSAESOCKTNOSUPPORT;
        case EAI_SYSTEM: return SocketErrorFromErrno(osError);
        default: return result;
    }
}
// clang-format on

// ---------------------------------------------------------------------------------------
// TRkStackLinux

std::unique_ptr<TRkStack> CreateLinuxStack() { return std::make_unique<TRkStackLinux>(); }

// Reads errno at the moment of the call, so it must run before anything else that may set errno.
int TRkStackLinux::LastSocketError() { return SocketErrorFromErrno(errno); }

namespace {

// Lets a unique_ptr release a getaddrinfo list. The pointer skips its deleter when null, so
// freeaddrinfo is not called after a lookup that gave no list.
struct TAddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using TAddrInfoList = std::unique_ptr<addrinfo, TAddrInfoDeleter>;

}  // namespace

// Returns only the first address the resolver offers for the requested family, in the resolver's
// own order. A failed lookup raises.
std::string TRkStackLinux::LookupHostAddress(const std::string& hostName, TRkIPVersion ipVersion) {
    addrinfo hints{};
    hints.ai_family = FamilyOf(ipVersion);
    // Without a socket type the resolver would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    const int result = getaddrinfo(hostName.c_str(), nullptr, &hints, &answers);
    // Saved at once, because later calls may change errno before the error is translated.
    const int osError = errno;
    // Takes ownership before the check, so the list is freed both on return and when an error is
    // raised.
    TAddrInfoList owned(answers);
    if (result != 0) RaiseSocketErrorCode(SocketErrorFromAddrInfo(result, osError));
    sockaddr_storage address{};
    // DecodeSocketAddress expects a sockaddr_storage, while the answer is usually shorter, so only
    // ai_addrlen bytes are copied, limited to the size of the target.
    std::memcpy(&address, owned->ai_addr,
                std::min<std::size_t>(owned->ai_addrlen, sizeof(address)));
    std::string ip;
    int port = 0;
    DecodeSocketAddress(address, ip, port);
    return ip;
}

std::string TRkStackLinux::LookupHostName(const std::string& address, TRkIPVersion ipVersion) {
    addrinfo hints{};
    hints.ai_family = FamilyOf(ipVersion);
    hints.ai_socktype = SOCK_STREAM;
    // Accepts only a numeric address, so a host name passed by mistake fails here and starts no
    // name query.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* answers = nullptr;
    int result = getaddrinfo(address.c_str(), nullptr, &hints, &answers);
    TAddrInfoList owned(answers);
    if (result != 0) RaiseSocketErrorCode(SocketErrorFromAddrInfo(result, errno));
    char name[1025] = {};
    // NI_NAMEREQD makes an address without a name an error; otherwise getnameinfo would return the
    // numeric text as if it were a name.
    result =
        getnameinfo(owned->ai_addr, owned->ai_addrlen, name, sizeof(name), nullptr, 0, NI_NAMEREQD);
    if (result != 0) RaiseSocketErrorCode(SocketErrorFromAddrInfo(result, errno));
    return name;
}

std::string TRkStackLinux::LocalHostName() {
    // The buffer is zeroed and its last byte is kept out of the call, so the name stays terminated
    // even if the system fills all 250 bytes offered.
    char name[251] = {};
    CheckSocketResult(gethostname(name, sizeof(name) - 1));
    return name;
}

// Rebuilds the list from nothing. Loopback addresses are included, since entries are filtered by
// family only.
void TRkStackLinux::FillLocalAddresses() {
    TStringList& list = LocalAddressStore();
    // Comes before the query, so a failing getifaddrs leaves an empty list, not old addresses.
    list.Clear();
    ifaddrs* interfaces = nullptr;
    CheckSocketResult(getifaddrs(&interfaces));
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(interfaces, freeifaddrs);
    for (ifaddrs* entry = interfaces; entry != nullptr && list.Count() < 251;
         entry = entry->ifa_next) {
        // Interfaces without an address have a null ifa_addr, which must be tested before its
        // family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        list.Add(AddressToText(MemoryToBytes(&v4->sin_addr, 4), Rk_IPv4));
    }
}

// ---------------------------------------------------------------------------------------
// Socket lists

namespace {

// Waits with poll(); fills ready with the handles that are readable (or at their end).
bool PollReadable(const std::vector<TRkStackSocketHandle>& handles, int timeout,
                  std::vector<TRkStackSocketHandle>* ready) {
    std::vector<pollfd> fds;
    fds.reserve(handles.size());
    for (TRkStackSocketHandle handle : handles) fds.push_back({handle, POLLIN, 0});
    int result;
    do {
        // Any negative timeout becomes -1, which waits without limit; 0 returns at once, and other
        // values are milliseconds.
        result = ::poll(fds.data(), fds.size(), timeout < 0 ? -1 : timeout);
    } while (result == -1 && errno == EINTR);
    SharedStack()->CheckSocketResult(result);
    for (const pollfd& fd : fds) {
        // A descriptor that is not open does not make poll fail. It is only flagged in its own
        // entry, so each entry has to be looked at.
        if ((fd.revents & POLLNVAL) != 0) SharedStack()->RaiseSocketErrorCode(Rk_WSAENOTSOCK);
        // Tests for any event because poll also reports POLLHUP and POLLERR unasked. A read on
        // such a handle returns at once with the end or the error.
        if (ready != nullptr && fd.revents != 0) ready->push_back(fd.fd);
    }
    return result > 0;
}

}  // namespace

// The range test and the read share one lock, so the list cannot shrink between them.
TRkStackSocketHandle TRkSocketListLinux::ItemAt(int index) {
    std::lock_guard<TRkCriticalSection> guard(lock_);
    if (index < 0 || index >= static_cast<int>(handles_.size())) {
        ERkStackSetSizeExceeded::RaiseError("Set Size Exceeded.");
    }
    return handles_[index];
}

void TRkSocketListLinux::AddHandle(TRkStackSocketHandle handle) {
    std::lock_guard<TRkCriticalSection> guard(lock_);
    // Tested before the insert, so the list is unchanged when this raises. Duplicates are not
    // looked for.
    if (static_cast<int>(handles_.size()) >= MaxHandles) {
        ERkStackSetSizeExceeded::RaiseError("Set Size Exceeded.");
    }
    handles_.push_back(handle);
}

// Snapshot and Replace each lock only their own list, so the two locks are never held together.
std::unique_ptr<TRkSocketList> TRkSocketListLinux::CloneList() {
    auto copy = std::make_unique<TRkSocketListLinux>();
    copy->Replace(Snapshot());
    return copy;
}

int TRkSocketListLinux::HandleCount() {
    std::lock_guard<TRkCriticalSection> guard(lock_);
    return static_cast<int>(handles_.size());
}

// Removes the first match only and ignores a handle that is not listed. The last handle moves into
// the gap, so order is not kept: removing 5 from 3, 5, 7, 9 leaves 3, 9, 7.
void TRkSocketListLinux::RemoveHandle(TRkStackSocketHandle handle) {
    std::lock_guard<TRkCriticalSection> guard(lock_);
    auto found = std::find(handles_.begin(), handles_.end(), handle);
    if (found == handles_.end()) return;
    *found = handles_.back();
    handles_.pop_back();
}

void TRkSocketListLinux::ClearHandles() {
    std::lock_guard<TRkCriticalSection> guard(lock_);
    handles_.clear();
}

bool TRkSocketListLinux::ContainsHandle(TRkStackSocketHandle handle) {
    std::lock_guard<TRkCriticalSection> guard(lock_);
    return std::find(handles_.begin(), handles_.end(), handle) != handles_.end();
}

// Returns a copy, so other threads can add or remove handles during a wait; such changes count
// from the next wait on.
std::vector<TRkStackSocketHandle> TRkSocketListLinux::Snapshot() {
    std::lock_guard<TRkCriticalSection> guard(lock_);
    return handles_;
}

// Does not apply the MaxHandles limit, so the vector should come from a list that kept it, as in
// CloneList.
void TRkSocketListLinux::Replace(const std::vector<TRkStackSocketHandle>& handles) {
    std::lock_guard<TRkCriticalSection> guard(lock_);
    handles_ = handles;
}

bool TRkSocketListLinux::SelectReadable(int timeout) {
    return PollReadable(Snapshot(), timeout, nullptr);
}

bool TRkSocketListLinux::SelectReadableList(std::unique_ptr<TRkSocketList>& readyList,
                                            int timeout) {
    std::vector<TRkStackSocketHandle> ready;
    // On a timeout readyList stays exactly as the caller passed it, so its content counts only
    // after a true result.
    if (!PollReadable(Snapshot(), timeout, &ready)) return false;
    if (!readyList) readyList = NewSocketList();
    readyList->ClearHandles();
    for (TRkStackSocketHandle handle : ready) readyList->AddHandle(handle);
    return true;
}

std::unique_ptr<TRkSocketList> NewSocketList() { return std::make_unique<TRkSocketListLinux>(); }

// Works like select(): the lists name the handles to watch on entry and hold only the ready ones
// on return. Null lists are skipped.
bool SelectLists(TRkSocketList* readList, TRkSocketList* writeList, int timeout,
                 TRkSocketList* exceptList) {
    struct TWatched {
        TRkSocketList* list;
        short events;
    };
    const TWatched watched[] = {{readList, POLLIN}, {writeList, POLLOUT}, {exceptList, POLLPRI}};
    std::vector<pollfd> fds;
    // Runs parallel to fds and records which list each entry came from. A read list of 4, 6 and a
    // write list of 4 give the entries 4, 6, 4 with owners 0, 0, 1, so handle 4 can be ready in
    // one list and not in the other.
    std::vector<std::size_t> owner;
    for (std::size_t i = 0; i < 3; ++i) {
        if (watched[i].list == nullptr) continue;
        for (int k = 0; k < watched[i].list->HandleCount(); ++k) {
            fds.push_back({watched[i].list->ItemAt(k), watched[i].events, 0});
            owner.push_back(i);
        }
    }
    int result;
    do {
        result = ::poll(fds.data(), fds.size(), timeout < 0 ? -1 : timeout);
    } while (result == -1 && errno == EINTR);
    SharedStack()->CheckSocketResult(result);
    // Clearing waits until poll has succeeded, so a failed poll leaves the lists untouched. After
    // a timeout they end up empty.
    for (const TWatched& w : watched) {
        if (w.list != nullptr) w.list->ClearHandles();
    }
    for (std::size_t j = 0; j < fds.size(); ++j) {
        if ((fds[j].revents & POLLNVAL) != 0) SharedStack()->RaiseSocketErrorCode(Rk_WSAENOTSOCK);
        // A hang-up or error arrives unasked and counts as ready, so a broken connection shows up
        // in each list that watched it.
        const short wanted = watched[owner[j]].events | POLLHUP | POLLERR;
        if ((fds[j].revents & wanted) != 0) watched[owner[j]].list->AddHandle(fds[j].fd);
    }
    return result > 0;
}

}  // namespace rook
