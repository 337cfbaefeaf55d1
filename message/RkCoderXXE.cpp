/*
 * Sets up the line decoder with the XXE alphabet, whose first character "+", value zero, also
 * serves as the fill character.
 */
#include "message/RkCoderXXE.h"

namespace rook {

namespace {

const TRkDecodeTables& XXETables() {
    static const TRkDecodeTables tables = TRkDecodeTables::FromAlphabet(
        "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return tables;
}

}  // namespace

TRkDecoderXXE::TRkDecoderXXE(TComponent* owner) : TRkDecoder00E(owner) {
    UseTables(XXETables());
    SetFillChar('+');
}

}  // namespace rook
