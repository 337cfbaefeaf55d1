/*
 * Splits text at commas into trimmed items that replace the list's contents; empty items are
 * dropped.
 */
#include "message/RkGlobalProtocols.h"

#include <string>

#include "common/RkGlobal.h"

namespace rook {

void SplitCommaList(TStringList& list, std::string_view text) {
    list.Clear();
    std::size_t itemStart = 0;
    int quotes = 0;
    auto addItem = [&](std::size_t end) {
        std::string item = TrimText(text.substr(itemStart, end - itemStart));
        if (!item.empty()) list.Add(std::move(item));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A comma after exactly one quote stays in its item: "a,b",c gives "a,b" with its quotes,
        // then c.
        if (text[i] == '"') {
            ++quotes;
        } else if (text[i] == ',' && quotes != 1) {
            addItem(i);
            itemStart = i + 1;
            quotes = 0;
        }
    }
    addItem(text.size());
}

}  // namespace rook
