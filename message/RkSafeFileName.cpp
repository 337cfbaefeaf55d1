#include "message/RkGlobalProtocols.h"

#include <algorithm>
#include <string>

#include "common/Utf8.h"

namespace rook {

namespace {

// Characters that must not reach a file name: controls, and the invisible format
// characters that reorder or hide text ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf").
bool IsUnsafeInFileName(char32_t c) {
    return c <= 0x9F || c == 0xAD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF ||
           (c >= 0xE0000 && c <= 0xE007F);
}

// name cut to at most limit bytes at a character boundary, keeping a short extension.
std::string CutFileName(const std::string& name, std::size_t limit) {
    constexpr std::size_t MaxKeptExtension = 16;
    if (name.size() <= limit) return name;
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > MaxKeptExtension)
        dot = name.size();
    std::size_t end = limit - (name.size() - dot);
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end) + name.substr(dot);
}

}  // namespace

std::string SafeFileName(std::string_view name) {
    static constexpr std::string_view SafeAscii =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890^&'@{}[],$=!-#()%.+~_";
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string result;
    result.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t codePoint = 0;
        if (static_cast<unsigned char>(name[i]) < 0x80) {
            result += SafeAscii.find(name[i]) == std::string_view::npos ? '_' : name[i];
            ++i;
        } else if (const std::size_t length = Utf8Sequence(name, i, codePoint);
                   length > 0 && !IsUnsafeInFileName(codePoint)) {
            result.append(name.substr(i, length));
            i += length;
        } else {
            result += '_';
            i += std::max<std::size_t>(length, 1);
        }
    }
    // A leading dot hides the file, and "." or ".." name a directory.
    for (std::size_t i = 0; i < result.size() && result[i] == '.'; ++i) result[i] = '_';
    return CutFileName(result, MaxFileNameBytes);
}

}  // namespace rook
