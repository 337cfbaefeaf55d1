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
    // text's final line break are dropped; "=" with a line break is a soft break; "=XY"
    // gives the byte XY, one hexadecimal digit alone gives its value; "=" followed by
    // anything else writes nothing for the "=".
    void Decode(std::string_view text, int startPosition = 1, int byteCount = -1) override;
};

}  // namespace rook
