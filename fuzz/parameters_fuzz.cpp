// Parameters of structured header values and the file names taken from them: reading
// never raises, and every name made safe is short, has no directory part, no control
// character, no leading dot, is valid UTF-8 and stays as it is when made safe again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/Utf8.h"
#include "fuzz/FuzzTarget.h"
#include "message/RkGlobalProtocols.h"
#include "message/RkMessageCoderMIME.h"

using namespace rook;

namespace {

void CheckSafe(std::string_view name) {
    const std::string safe = SafeFileName(name);
    if (safe.size() > MaxFileNameBytes || (!safe.empty() && safe[0] == '.')) std::abort();
    for (char c : safe) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            std::abort();
    }
    if (!IsValidUtf8(safe) || SafeFileName(safe) != safe) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const TRkHeaderParameter& parameter : HeaderParameters(text)) CheckSafe(parameter.Value);
    CheckSafe(FileNameParameter(text, "filename"));
    CheckSafe(text);
    TRkMessageDecoderMIME decoder;
    decoder.ClassifyPart(text, text);
    if (decoder.PartFileName() != SafeFileName(decoder.PartFileName())) std::abort();
    return 0;
}
