#include "message/RkCoderXXE.h"

namespace rook {

namespace {

const TRkDecodeTables& XXETables() {
    static const TRkDecodeTables tables = [] {
        TRkDecodeTable table;
        TRkDecoder4to3::BuildDecodeTable(
            "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", table);
        return TRkDecodeTables(table);
    }();
    return tables;
}

}  // namespace

TRkDecoderXXE::TRkDecoderXXE(TComponent* owner) : TRkDecoder00E(owner) {
    UseTables(XXETables());
    SetFillChar('+');
}

}  // namespace rook
