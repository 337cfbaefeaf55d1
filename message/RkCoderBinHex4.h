#pragma once
// BinHex 4.0: a block between two colons, 6-bit coded, run-length packed, with a header
// that gives the lengths of the data and resource forks.
#include <string>
#include <string_view>

#include "message/RkCoder3to4.h"

namespace rook {

RK_DECLARE_EXCEPTION(ERkMissingColon, ERkDecodeError);

class TRkDecoderBinHex4 : public TRkDecoder4to3 {
public:
    explicit TRkDecoderBinHex4(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRkDecoderBinHex4"; }

    // Decodes one whole block: the characters between the first and the next ":" (line
    // breaks left out; text outside the colons ignored), unpacks the run-length coding
    // and writes the data fork, or the resource fork when the data fork is empty.
    // Raises ERkMissingColon without two colons and ERkDecodeError when a run-length
    // marker or the header or a fork runs past the data, or when the header's checksum
    // or that of the fork written does not match. Nothing is written unless the header
    // and the fork check out.
    void Decode(std::string_view text, int startPosition = 1, int byteCount = -1) override;
};

}  // namespace rook
