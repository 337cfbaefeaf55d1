// Quoted-printable never raises and never writes more bytes than it reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "message/RkCoderQuotedPrintable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    rook::TRkDecoderQuotedPrintable decoder;
    if (decoder.DecodeToText(text).size() > text.size()) std::abort();
    return 0;
}
