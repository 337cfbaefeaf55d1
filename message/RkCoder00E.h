#pragma once
// Line codings whose first character gives the number of bytes on the line (uuencode
// and XXE).
#include <string>
#include <string_view>

#include "message/RkCoder3to4.h"

namespace rook {

class TRkDecoder00E : public TRkDecoder4to3 {
public:
    explicit TRkDecoder00E(TComponent* owner = nullptr) : TRkDecoder4to3(owner) {}
    std::string ClassName() const override { return "TRkDecoder00E"; }

    // byteCount -1: text is one line; its first character's value is the number of bytes
    // it holds, decoded from the second character. A line with fewer characters than its
    // count needs is completed with zero bytes. Other byte counts decode as groups.
    void Decode(std::string_view text, int startPosition = 1, int byteCount = -1) override;
};

}  // namespace rook
