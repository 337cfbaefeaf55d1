/*
 * Holds the process-wide stack and the parts of it that do not depend on the platform. A use count
 * under one lock creates the stack for its first user and destroys it with its last. The TRkStack
 * methods here convert byte order, check and convert address texts, and turn failed results into
 * exceptions, calling the virtual platform methods for lookups, error codes and error texts.
 */
#include "stack/RkStack.h"

#include <endian.h>

#include <mutex>

#include "stack/RkStackLinux.h"

namespace rook {

// ---------------------------------------------------------------------------------------
// Life cycle

namespace {

// All fields are guarded by lock. The stack pointer is set exactly while usageCount is above zero.
struct TStackState {
    TRkCriticalSection lock;
    TRkStackClass stackClass = &CreateLinuxStack;
    int usageCount = 0;
    std::unique_ptr<TRkStack> stack;
};

// Never destroyed: components with static storage may release the stack during exit.
TStackState& State() {
    // Built on first use, which C++ does once even with several threads, so static objects in
    // other source files can acquire the stack before main runs.
    static auto* state = new TStackState;
    return *state;
}

}  // namespace

// Takes effect at the next creation; a stack already running stays in use until its last user
// releases it.
void SetStackClass(TRkStackClass stackClass) {
    std::lock_guard guard(State().lock);
    State().stackClass = stackClass;
}

TRkStackClass StackClass() {
    std::lock_guard guard(State().lock);
    return State().stackClass;
}

// The lock covers only the reading of the pointer. The caller must hold the stack, for example
// through TRkStackHold, or another thread's last release may destroy it during use.
TRkStack* SharedStack() {
    std::lock_guard guard(State().lock);
    return State().stack.get();
}

void AcquireStack() {
    TStackState& state = State();
    std::lock_guard guard(state.lock);
    if (state.usageCount == 0) {
        ERkException::RaiseIfFalse(state.stackClass != nullptr, "Stack Class is undefined.");
        ERkException::RaiseIfAssigned(state.stack, "Stack already created.");
        auto stack = state.stackClass();
        // Done before the stack is published: if reading the name throws, the local pointer frees
        // the new stack and the shared state stays empty.
        stack->hostName_ = stack->LocalHostName();
        state.stack = std::move(stack);
    }
    // Counted only once the stack exists, so a failed creation is retried by the next user.
    ++state.usageCount;
}

void ReleaseStack() {
    TStackState& state = State();
    std::lock_guard guard(state.lock);
    // A release without a matching acquire is ignored, so the count cannot go negative and spoil
    // the next creation.
    if (state.usageCount <= 0) return;
    if (--state.usageCount == 0) state.stack.reset();
}

int StackUsageCount() {
    std::lock_guard guard(State().lock);
    return State().usageCount;
}

// ---------------------------------------------------------------------------------------
// Local addresses

TStringList& TRkStack::LocalAddressStore() {
    if (!localAddresses_) localAddresses_ = std::make_unique<TStringList>();
    return *localAddresses_;
}

// The list is refilled on each call. The returned reference stays the same object, so its contents
// may change when the method is called again; copy it to keep a snapshot.
const TStringList& TRkStack::LocalAddressList() {
    LocalAddressStore();
    FillLocalAddresses();
    return *localAddresses_;
}

std::string TRkStack::FirstLocalAddress() {
    const TStringList& list = LocalAddressList();
    return list.Empty() ? std::string() : list[0];
}

// ---------------------------------------------------------------------------------------
// Byte order

std::uint16_t TRkStack::HostToNet16(std::uint16_t value) { return htobe16(value); }
std::uint32_t TRkStack::HostToNet32(std::uint32_t value) { return htobe32(value); }
std::uint64_t TRkStack::HostToNet64(std::uint64_t value) { return htobe64(value); }
std::uint16_t TRkStack::NetToHost16(std::uint16_t value) { return be16toh(value); }
std::uint32_t TRkStack::NetToHost32(std::uint32_t value) { return be32toh(value); }
std::uint64_t TRkStack::NetToHost64(std::uint64_t value) { return be64toh(value); }

// Only the two bytes inside each group are converted; the order of the eight groups stays as it
// is.
TRkIPv6Words TRkStack::HostToNetIPv6(const TRkIPv6Words& words) {
    TRkIPv6Words result;
    for (std::size_t i = 0; i < words.size(); ++i) result[i] = HostToNet16(words[i]);
    return result;
}

TRkIPv6Words TRkStack::NetToHostIPv6(const TRkIPv6Words& words) {
    TRkIPv6Words result;
    for (std::size_t i = 0; i < words.size(); ++i) result[i] = NetToHost16(words[i]);
    return result;
}

// ---------------------------------------------------------------------------------------
// Address texts

bool TRkStack::IsIPv4Text(std::string_view text) {
    // Stricter than TRkIPAddress::ParseIPv4Value: exactly four parts are needed, so "127.1" is
    // refused.
    std::string rest(text);
    for (int part = 0; part < 4; ++part) {
        const bool last = part == 3;
        const std::size_t dot = rest.find('.');
        // The first three parts must be followed by a dot and the fourth must not. "1.2.3" fails
        // at its third part, "1.2.3.4.5" at its fourth.
        if (last != (dot == std::string::npos)) return false;
        const std::string piece = last ? rest : rest.substr(0, dot);
        const int value = TextToIntDefault(piece, -1);
        if (value < 0 || value > 255) return false;
        if (!last) rest.erase(0, dot + 1);
    }
    return true;
}

bool TRkStack::IsIPv4MulticastGroup(std::string_view text) {
    if (!IsIPv4Text(text)) return false;
    const int first = TextToIntDefault(text.substr(0, text.find('.')), -1);
    return first >= 224 && first <= 239;
}

bool TRkStack::IsIPv6MulticastGroup(std::string_view text) {
    // The comparison is case-sensitive and relies on upper-case digits in the canonical text; an
    // empty result, for text that is not IPv6, does not match.
    return CanonicalIPv6Text(text).starts_with("FF");
}

// The shortcut for "localhost" belongs to the IPv4 branch; for IPv6 that name goes through the
// lookup. IPv6 address text comes back in canonical form, IPv4 text unchanged.
std::string TRkStack::ResolveHostAddress(const std::string& host, TRkIPVersion ipVersion) {
    switch (ipVersion) {
        case Rk_IPv4:
            if (SameTextNoCase(host, "LOCALHOST")) return "127.0.0.1";
            if (IsIPv4Text(host)) return host;
            return LookupHostAddress(host, Rk_IPv4);
        case Rk_IPv6: {
            std::string canonical = CanonicalIPv6Text(host);
            if (!canonical.empty()) return canonical;
            return LookupHostAddress(host, Rk_IPv6);
        }
    }
    RaiseIPVersionUnsupported();
}

std::string TRkStack::AddressToText(const TRkByteArray& address, TRkIPVersion ipVersion) {
    std::string text;
    switch (ipVersion) {
        case Rk_IPv4:
            // An array that is too short leaves the switch and ends in the same exception as an
            // unknown version; surplus bytes are ignored.
            if (address.size() < 4) break;
            for (int i = 0; i < 4; ++i) {
                if (i > 0) text += '.';
                text += IntToText(address[i]);
            }
            return text;
        case Rk_IPv6:
            if (address.size() < 16) break;
            for (int i = 0; i < 8; ++i) {
                if (i > 0) text += ':';
                // Groups have no leading zeros, and runs of zero groups are not shortened: the
                // loopback address becomes "0:0:0:0:0:0:0:1".
                text += FormatText("%X", {(address[2 * i] << 8) | address[2 * i + 1]});
            }
            return text;
    }
    RaiseIPVersionUnsupported();
}

void TRkStack::TextToAddress(std::string_view text, TRkByteArray& address, TRkIPVersion ipVersion) {
    switch (ipVersion) {
        case Rk_IPv4: {
            std::string rest(text);
            address.assign(4, 0);
            for (int i = 0; i < 4; ++i) {
                const std::string part = CutToken(rest, ".");
                const int value = TextToInt(part);
                // Text left over after the fourth part means too many parts. The array is already
                // resized and partly filled by then, so its contents must not be used after the
                // exception.
                if (value < 0 || value > 255 || (i == 3 && !rest.empty())) {
                    throw EConvertError(FormatText("'%s' is not a valid IPv4 address", {text}));
                }
                address[i] = static_cast<std::uint8_t>(value);
            }
            return;
        }
        case Rk_IPv6: {
            std::uint16_t parsed[8];
            ParseIPv6Words(text, parsed);
            address.assign(16, 0);
            for (int i = 0; i < 8; ++i) {
                address[2 * i] = static_cast<std::uint8_t>(parsed[i] >> 8);
                address[2 * i + 1] = static_cast<std::uint8_t>(parsed[i] & 0xFF);
            }
            return;
        }
    }
    RaiseIPVersionUnsupported();
}

// ---------------------------------------------------------------------------------------
// Errors

int TRkStack::CheckSocketResult(int result) {
    // The error code belongs to the thread's last failure, so pass the result here before making
    // another socket call.
    if (result == -1) RaiseLastOsSocketError();
    return result;
}

int TRkStack::CheckSocketResultExcept(int result, std::initializer_list<int> tolerated) {
    // Success gives 0 and not the result itself, so a byte count or a new descriptor is lost here;
    // use CheckSocketResult for those.
    if (result != -1) return 0;
    // Read once and kept, so the code compared with the list is also the one returned or raised.
    // With Rk_WSAEWOULDBLOCK tolerated, such a failure returns 10035.
    const int code = LastSocketError();
    for (int allowed : tolerated) {
        if (code == allowed) return code;
    }
    RaiseSocketErrorCode(code);
}

void TRkStack::RaiseSocketErrorCode(int code) {
    // ERkNotASocket derives from ERkSocketError, so handlers for the general class catch it too,
    // while others can single it out.
    if (code == Rk_WSAENOTSOCK) throw ERkNotASocket(code, SocketErrorText(code));
    throw ERkSocketError(code, SocketErrorText(code));
}

void TRkStack::RaiseLastOsSocketError() { RaiseSocketErrorCode(LastSocketError()); }

void TRkStack::RaiseIPVersionUnsupported() {
    ERkIPVersionUnsupported::RaiseError(
        "The requested IPVersion / Address family is not supported.");
}

}  // namespace rook
