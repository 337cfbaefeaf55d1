/*
 * Sets up the uuencode line decoder with its alphabet, in a table built on first use and then
 * shared.
 */
#include "message/RkCoderUUE.h"

namespace rook {

namespace {

const TRkDecodeTables& UUETables() {
    static const TRkDecodeTables tables = [] {
        // The grave accent takes place 0, so "!" (code 33) falls on 1 and "_" (code 95) on 63.
        std::string alphabet(1, '`');
        for (char c = '!'; c <= '_'; ++c) alphabet += c;
        TRkDecodeTable table;
        TRkDecoder4to3::BuildDecodeTable(alphabet, table);
        table[' '] = 0;  // lines whose zeros were written as spaces
        return TRkDecodeTables(table);
    }();
    return tables;
}

}  // namespace

TRkDecoderUUE::TRkDecoderUUE(TComponent* owner) : TRkDecoder00E(owner) {
    UseTables(UUETables());
    SetFillChar('`');
}

}  // namespace rook
