/*
 * Turns address text into one IPv4 number or eight IPv6 words, and those back into bytes.
 * ParseAddress tries IPv6 first and falls back to ParseIPv4Value, which cuts the text at its dots
 * and combines the parts that ParseIPv4Part reads. NetworkBytes then picks its source by the kind
 * set during parsing.
 */
#include "stack/RkIPAddress.h"

namespace rook {

namespace {

// Value of one part of IPv4 text: 0x hexadecimal, 0 octal, else decimal.
bool ParseIPv4Part(const std::string& part, std::uint64_t& value) {
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        const std::string digits = part.substr(2);
        // Sixteen hexadecimal digits fill 64 bits exactly, so the conversion below cannot
        // overflow.
        if (!IsHexText(digits) || digits.size() > 16) return false;
        value = digits.empty() ? 0 : std::stoull(digits, nullptr, 16);
        return true;
    }
    if (!IsNumericText(part)) return false;
    // A leading 0 means octal only when the digits allow it: "010" is 8, while "08" falls through
    // to decimal.
    if (part[0] == '0' && IsOctalText(part)) {
        value = std::stoull(part, nullptr, 8);
        return true;
    }
    value = static_cast<std::uint64_t>(TextToInt64(part));
    return true;
}

std::uint64_t LowBytes(std::uint64_t value, int count) {
    return count >= 4 ? value & 0xFFFFFFFFu : value & ((std::uint64_t{1} << (8 * count)) - 1);
}

}  // namespace

bool TRkIPAddress::ParseIPv4Value(std::string_view text, std::uint32_t& value) {
    if (text.empty()) return false;
    std::string rest(text);
    std::uint64_t result = 0;
    // budget is the number of address bytes still unfilled. For "127.1" the first part gives 127;
    // the last part, met with budget 3, shifts that left by 24 bits and adds 1, giving 0x7F000001.
    for (int budget = 4; !rest.empty(); --budget) {
        const bool hadDot = rest.find('.') != std::string::npos;
        const std::string part = CutToken(rest, ".");
        if (part.empty()) break;
        // More parts than an address has bytes.
        if (budget < 1) return false;
        std::uint64_t partValue = 0;
        if (!ParseIPv4Part(part, partValue)) return false;
        const bool last = !hadDot || rest.empty();
        if (last && budget > 1) {
            if (budget < 4) result <<= 8 * budget;
            result += LowBytes(partValue, budget);
        } else {
            result = (result << 8) + (partValue & 0xFF);
        }
    }
    value = static_cast<std::uint32_t>(result);
    return true;
}

std::unique_ptr<TRkIPAddress> TRkIPAddress::ParseAddress(std::string_view text) {
    auto address = std::make_unique<TRkIPAddress>();
    if (!CanonicalIPv6Text(text).empty()) {
        std::uint16_t words[8];
        ParseIPv6Words(text, words);
        address->addressKind_ = Rk_IPv6;
        for (int i = 0; i < 8; ++i) address->ipv6Words_[i] = words[i];
        return address;
    }
    // The kind is still the default Rk_IPv4, so only the value has to be set.
    if (ParseIPv4Value(text, address->ipv4Value_)) return address;
    return nullptr;
}

TRkByteArray TRkIPAddress::NetworkBytes() const {
    TRkByteArray bytes;
    if (addressKind_ == Rk_IPv4) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(ipv4Value_ >> shift));
        }
    } else {
        for (std::uint16_t word : ipv6Words_) {
            bytes.push_back(static_cast<std::uint8_t>(word >> 8));
            bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
        }
    }
    return bytes;
}

}  // namespace rook
