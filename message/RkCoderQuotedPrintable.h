#pragma once
// Quoted-printable of MIME.
#include <string>
#include <string_view>

#include "message/RkCoder.h"

namespace rook {

class TRkDecoderQuotedPrintable : public TRkDecoder {
public:
    explicit TRkDecoderQuotedPrintable(TComponent* owner = nullptr) : TRkDecoder(owner) {}
    std::string ClassName() const override { return "TRkDecoderQuotedPrintable"; }

    // Decodes the whole text (startPosition and byteCount do not apply). Blanks before the
    // text's final line break are dropped; "=" followed by blanks and a line break, or at
    // the end of the text, is a soft line break; "=XY" with two hexadecimal digits (either
    // case) gives the byte XY; any other "=" is kept as text ("=4" stays "=4").
    void Decode(std::string_view text, int startPosition = 1, int byteCount = -1) override;
};

}  // namespace rook
