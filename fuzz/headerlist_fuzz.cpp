// Header blocks: reading any header of any block raises nothing, and a value written with
// folding reads back with the same words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "message/RkHeaderList.h"

using namespace rook;

namespace {

std::string WithoutSpaces(const std::string& text) {
    std::string result;
    for (char c : text)
        if (c != ' ') result += c;
    return result;
}

// Printable text with single spaces and no blanks at its ends: what folding keeps.
std::string Normalised(const std::string& text) {
    std::string result;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u == 0x7F) {
            if (!result.empty() && result.back() != ' ') result += ' ';
        } else {
            result += c;
        }
    }
    while (!result.empty() && result.back() == ' ') result.pop_back();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TRkHeaderList list;
    list.SetText(text);
    // Read line by line, as a caller walking every header does: each line's name and value
    // (linear in the size of the block however it is folded); the lookup by name for the
    // first few distinct names, each found no later than its first line.
    std::set<std::string> looked;
    std::size_t valueBytes = 0;
    for (int i = 0; i < list.Count(); ++i) {
        const std::string name = list.NameOfLine(i);
        valueBytes += list.ValueOfLine(i).size();
        if (name.empty() || looked.size() >= 64 || !looked.insert(name).second) continue;
        if (list.IndexOfHeader(name) > i) std::abort();
        (void)list.HeaderValue(name);
    }
    // A value is never read twice: a continuation line gives only its own piece.
    if (valueBytes > 2 * text.size() + 2) std::abort();
    if (list.IndexOfHeader("") != -1) std::abort();
    (void)list.HeaderValue("Subject");

    const std::string value = Normalised(text);
    if (value.empty()) return 0;
    for (int width : {78, 20}) {
        TRkHeaderList folded;
        folded.SetFoldWidth(width);
        folded.Add("Before: x");
        folded.SetHeaderValue("X-Fuzz", value);
        folded.Add("After: y");
        if (WithoutSpaces(folded.HeaderValue("X-Fuzz")) != WithoutSpaces(value)) std::abort();
        if (folded.HeaderValue("Before") != "x" || folded.HeaderValue("After") != "y") std::abort();
        folded.SetHeaderValue("X-Fuzz", "");
        if (folded.Count() != 2) std::abort();
    }
    return 0;
}
