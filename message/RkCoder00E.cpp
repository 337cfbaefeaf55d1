/*
 * Reads a line's byte count from its first character, then decodes the rest.
 */
#include "message/RkCoder00E.h"

namespace rook {

void TRkDecoder00E::Decode(std::string_view text, int startPosition, int byteCount) {
    if (byteCount != -1) {
        TRkDecoder4to3::Decode(text, startPosition, byteCount);
        return;
    }
    if (text.empty()) return;
    const auto code = static_cast<unsigned char>(text[0]);
    if (code == 0 || code > 127) RaiseNotCovered(text, 0);
    // A count of 5 decodes two groups and keeps five of their six bytes.
    TRkDecoder4to3::Decode(text, 2, DecodeTable()[code]);
}

}  // namespace rook
