// Base64: the block decoder raises only its decode error; the line-by-line decoder gives
// the same bytes however the text is split into lines, padding included; encoding then
// decoding gives the input back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "message/RkCoderMIME.h"

namespace {

std::string DecodeInLines(const std::string& text, const std::uint8_t* cuts, std::size_t cutCount) {
    rook::TRkDecoderMIMELineByLine decoder;
    rook::TMemoryStream out;
    decoder.StartDecoding(&out);
    std::size_t at = 0;
    for (std::size_t i = 0; i < cutCount && at < text.size(); ++i) {
        const std::size_t n = std::min<std::size_t>(text.size() - at, cuts[i] % 90);
        decoder.Decode(text.substr(at, n));
        at += n;
    }
    decoder.Decode(text.substr(at));
    decoder.FlushCarry();
    return out.DataString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    try {
        rook::TRkDecoderMIME decoder;
        decoder.DecodeToText(raw);
    } catch (const rook::ERkDecodeError&) {
    }

    // Alphabet characters only, no padding: any split decodes like the whole.
    std::string text;
    for (char c : raw)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '+' || c == '/')
            text += c;
    if (text.size() % 4 == 1) text.pop_back();  // one leftover character has no byte
    const std::string whole = DecodeInLines(text, nullptr, 0);
    if (whole.size() != text.size() / 4 * 3 + (text.size() % 4 ? text.size() % 4 - 1 : 0))
        std::abort();
    if (DecodeInLines(text, data, size) != whole) std::abort();

    // With the fill character: padding ends the data wherever the lines break, and what the
    // whole-text decoder gives is a prefix of that.
    std::string padded;
    for (char c : raw)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '+' || c == '/' || c == '=')
            padded += c;
    const std::string paddedWhole = DecodeInLines(padded, nullptr, 0);
    if (DecodeInLines(padded, data, size) != paddedWhole) std::abort();
    rook::TRkDecoderMIME block;
    if (!paddedWhole.starts_with(block.DecodeToText(padded))) std::abort();

    rook::TRkEncoderMIME encoder;
    rook::TRkDecoderMIME decoder;
    if (decoder.DecodeToText(encoder.EncodeText(raw)) != raw) std::abort();
    return 0;
}
