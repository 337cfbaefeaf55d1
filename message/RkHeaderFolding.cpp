#include "message/RkGlobalProtocols.h"

#include <cstdint>
#include <string>

#include "common/RkGlobal.h"

namespace rook {

std::string WrapAtBreaks(std::string_view line, std::string_view breakText,
                         std::string_view breakChars, int maxColumn) {
    // Positions are 1-based as in the folding rule; at(k) is the k-th character.
    auto at = [&](std::size_t k) { return line[k - 1]; };
    auto isBreakChar = [&](char c) { return breakChars.find(c) != std::string_view::npos; };
    const std::size_t length = line.size();
    std::string result;
    std::size_t pos = 1;
    std::int64_t column = 1;
    std::size_t lineStart = 1;
    std::size_t breakPos = 0;
    bool quoteOpen = false;
    bool existingBreak = false;
    while (pos <= length) {
        const char c = at(pos);
        if (!breakText.empty() && c == breakText[0] && !quoteOpen) {
            existingBreak = SameTextNoCase(line.substr(pos - 1, breakText.size()), breakText);
            if (existingBreak) {
                pos += breakText.size() - 1;
                breakPos = pos;
            }
        } else if (isBreakChar(c) && !quoteOpen) {
            breakPos = pos;
        } else if (c == '"') {
            quoteOpen = !quoteOpen;
        }
        ++pos;
        ++column;
        if (!quoteOpen && (existingBreak || (column > maxColumn && breakPos > lineStart))) {
            column = static_cast<std::int64_t>(pos - breakPos);
            result.append(line.substr(lineStart - 1, breakPos - lineStart + 1));
            if (c != '"') {
                while (pos <= length && (isBreakChar(at(pos)) || at(pos) == CR || at(pos) == LF)) {
                    ++pos;
                }
                if (!existingBreak && pos < length) result.append(breakText);
            }
            ++breakPos;
            lineStart = breakPos;
            existingBreak = false;
        }
    }
    if (lineStart <= length) result.append(line.substr(lineStart - 1));
    return result;
}

}  // namespace rook
