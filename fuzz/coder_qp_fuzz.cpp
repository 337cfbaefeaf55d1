// Quoted-printable never raises, never writes more bytes than it reads, writes every "="
// it was given as "=" or an escape (an "=" of the output comes from one of the input), and
// leaves text without "=" as it is, but for blanks before the final line break.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "message/RkCoderQuotedPrintable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    rook::TRkDecoderQuotedPrintable decoder;
    const std::string decoded = decoder.DecodeToText(text);
    if (decoded.size() > text.size()) std::abort();
    if (std::count(decoded.begin(), decoded.end(), '=') > std::count(text.begin(), text.end(), '='))
        std::abort();
    if (text.find('=') == std::string::npos) {
        std::size_t end = text.find_last_not_of(" \t\r\n");
        end = end == std::string::npos ? 0 : end + 1;
        std::string expected = text.substr(0, end);
        for (char c : text.substr(end))
            if (c == '\r' || c == '\n') expected += c;
        if (decoded != expected) std::abort();
    }
    return 0;
}
