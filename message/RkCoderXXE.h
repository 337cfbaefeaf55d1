#pragma once
// XXE: uuencode's line format with an alphabet of letters, digits, "+" and "-".
#include <string>

#include "message/RkCoder00E.h"

namespace rook {

class TRkDecoderXXE : public TRkDecoder00E {
public:
    explicit TRkDecoderXXE(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRkDecoderXXE"; }
};

}  // namespace rook
