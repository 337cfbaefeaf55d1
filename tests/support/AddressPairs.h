#pragma once
#include <string>
#include <utility>
#include <vector>

#include "message/RkEMailAddress.h"

namespace rook::test {

using TAddressPair = std::pair<std::string, std::string>;  // name, address

// The items of an address list as (name, address) pairs, for whole-list comparisons.
inline std::vector<TAddressPair> AddressPairs(const TRkEMailAddressList& list) {
    std::vector<TAddressPair> items;
    for (int i = 0; i < list.Count(); ++i)
        items.emplace_back(list.Items(i)->Name(), list.Items(i)->Address());
    return items;
}

}  // namespace rook::test
