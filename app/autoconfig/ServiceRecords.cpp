/*
 * Puts SRV records in the order to try them: unusable targets are dropped, the rest sorted by
 * priority, and each group of equal priority is drawn from until it is empty.
 */
#include "app/autoconfig/ServiceRecords.h"

#include <algorithm>
#include <random>

namespace rook::app {

namespace {

std::uint32_t DeviceRandom(std::uint32_t most) {
    // One engine per thread, seeded once, so calls need no lock.
    static thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<std::uint32_t>(0, most)(engine);
}

bool OffersNothing(const TServiceRecord& record) {
    return record.Target.empty() || record.Target == ".";
}

}  // namespace

std::vector<TServiceRecord> OrderServiceRecords(
    std::vector<TServiceRecord> records,
    const std::function<std::uint32_t(std::uint32_t)>& random) {
    if (records.size() == 1 && OffersNothing(records.front())) return {};
    std::erase_if(records, OffersNothing);
    // Zero weights first in each priority, as RFC 2782 places them.
    std::stable_sort(records.begin(), records.end(),
                     [](const TServiceRecord& a, const TServiceRecord& b) {
                         if (a.Priority != b.Priority) return a.Priority < b.Priority;
                         return a.Weight == 0 && b.Weight != 0;
                     });
    std::vector<TServiceRecord> ordered;
    ordered.reserve(records.size());
    auto group = records.begin();
    while (group != records.end()) {
        const auto end = std::find_if(group, records.end(), [&](const TServiceRecord& r) {
            return r.Priority != group->Priority;
        });
        // Each record drawn leaves this copy, so the total shrinks and no record comes twice.
        std::vector<TServiceRecord> left(group, end);
        while (!left.empty()) {
            std::uint32_t total = 0;
            for (const TServiceRecord& r : left) total += static_cast<std::uint32_t>(r.Weight);
            const std::uint32_t pick = random ? random(total) : DeviceRandom(total);
            std::uint32_t sum = 0;
            auto chosen = left.begin();
            // Takes the first record whose running sum reaches pick. With weights 0, 10 and 30, a
            // pick of 0 takes the first, 1 to 10 the second and 11 to 40 the third.
            for (; chosen != left.end(); ++chosen) {
                sum += static_cast<std::uint32_t>(chosen->Weight);
                if (sum >= pick) break;
            }
            // Reached only when the caller's random gives more than total; the last record is
            // taken then.
            if (chosen == left.end()) --chosen;
            ordered.push_back(*chosen);
            left.erase(chosen);
        }
        group = end;
    }
    return ordered;
}

}  // namespace rook::app
