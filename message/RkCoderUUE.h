#pragma once
// uuencode: value v is the character with code 32 + v, 0 also the grave accent.
#include <string>

#include "message/RkCoder00E.h"

namespace rook {

class TRkDecoderUUE : public TRkDecoder00E {
public:
    explicit TRkDecoderUUE(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRkDecoderUUE"; }
};

}  // namespace rook
