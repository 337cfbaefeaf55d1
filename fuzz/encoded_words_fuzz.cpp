// DecodeEncodedWords never raises, removes every NUL, and leaves text without encoded
// words as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "message/RkCoderHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    const std::string decoded = rook::DecodeEncodedWords(value);
    if (decoded.find('\0') != std::string::npos) std::abort();
    if (value.find("=?") == std::string::npos && value.find('\0') == std::string::npos &&
        decoded != value)
        std::abort();
    return 0;
}
