// uuencode and XXE lines (the first input byte chooses): only the decode error is
// raised, and a line gives exactly the number of bytes its count character says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "message/RkCoderUUE.h"
#include "message/RkCoderXXE.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::unique_ptr<rook::TRkDecoder00E> decoder;
    if (data[0] & 1)
        decoder = std::make_unique<rook::TRkDecoderXXE>();
    else
        decoder = std::make_unique<rook::TRkDecoderUUE>();
    const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        const std::string decoded = decoder->DecodeToText(line);
        const std::size_t expected =
            line.empty() ? 0 : decoder->DecodeTable()[static_cast<unsigned char>(line[0])];
        if (decoded.size() != expected) std::abort();
    } catch (const rook::ERkDecodeError&) {
    }
    return 0;
}
