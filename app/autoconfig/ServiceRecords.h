#pragma once
// The order in which RFC 2782 has a client try the targets of a service's SRV records.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rook::app {

struct TServiceRecord {
    std::string Target;  // "." (or empty): the service is not offered at this domain
    int Port = 0;
    int Priority = 0;
    int Weight = 0;
};

// Lowest priority first; within one priority a weighted random order, each next record drawn
// with a chance proportional to its weight (weight 0 only rarely first). random(n) gives a
// number in 0..n; the default draws from a random device. A "service not offered" record
// (target ".") alone gives no targets at all (RFC 2782, RFC 6186 §3.4).
std::vector<TServiceRecord> OrderServiceRecords(
    std::vector<TServiceRecord> records,
    const std::function<std::uint32_t(std::uint32_t)>& random = {});

}  // namespace rook::app
