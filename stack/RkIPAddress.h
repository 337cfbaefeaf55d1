#pragma once
// Address text turned into numbers and back into network-order bytes.
#include <cstdint>
#include <memory>
#include <string_view>

#include "stack/RkStack.h"

namespace rook {

// An IPv4 or IPv6 address as numbers.
class TRkIPAddress {
public:
    TRkIPVersion AddressKind() const { return addressKind_; }
    std::uint32_t IPv4Value() const { return ipv4Value_; }
    const TRkIPv6Words& IPv6Words() const { return ipv6Words_; }

    // An address from IPv6 or classic IPv4 text; none when the text is neither.
    static std::unique_ptr<TRkIPAddress> ParseAddress(std::string_view text);
    // IPv4 text in the classic forms: 1 to 4 parts, each decimal, octal (leading 0) or
    // hexadecimal (0x); the last part fills the remaining bytes ("127.1").
    static bool ParseIPv4Value(std::string_view text, std::uint32_t& value);
    // 4 or 16 bytes in network order.
    TRkByteArray NetworkBytes() const;

private:
    TRkIPVersion addressKind_ = Rk_IPv4;
    std::uint32_t ipv4Value_ = 0;
    TRkIPv6Words ipv6Words_{};
};

}  // namespace rook
