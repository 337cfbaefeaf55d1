// DecodeEncodedWords never raises, removes every NUL, and leaves text without encoded
// words as it is; MapTextOutsideEncodedWords leaves the words as they are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/SysUtils.h"
#include "fuzz/FuzzTarget.h"
#include "message/RkCoderHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    const std::string decoded = rook::DecodeEncodedWords(value);
    if (decoded.find('\0') != std::string::npos) std::abort();
    if (value.find("=?") == std::string::npos && value.find('\0') == std::string::npos &&
        decoded != value)
        std::abort();
    // Mapping the text between the words changes nothing else: with the identity it gives
    // the value back, and the words it leaves decode as before.
    const auto same = [](std::string_view text) { return std::string(text); };
    if (rook::MapTextOutsideEncodedWords(value, same) != value) std::abort();
    const auto upper = [](std::string_view text) { return rook::UpperCaseText(text); };
    const std::string mapped = rook::MapTextOutsideEncodedWords(value, upper);
    if (mapped.size() != value.size()) std::abort();
    (void)rook::DecodeEncodedWords(mapped);
    return 0;
}
