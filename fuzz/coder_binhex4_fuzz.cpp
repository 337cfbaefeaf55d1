// BinHex 4.0 blocks: only the missing-colon and decode errors are raised, and a failed
// decode writes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "message/RkCoderBinHex4.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    rook::TRkDecoderBinHex4 decoder;
    rook::TMemoryStream out;
    decoder.StartDecoding(&out);
    try {
        decoder.Decode(text);
    } catch (const rook::ERkMissingColon&) {
        if (out.Size() != 0) std::abort();
    } catch (const rook::ERkDecodeError&) {
        if (out.Size() != 0) std::abort();
    }
    return 0;
}
