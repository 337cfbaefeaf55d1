#include "message/RkCoderMIME.h"

#include <algorithm>

namespace rook {

namespace {

const TRkDecodeTables& Base64Tables() {
    static const TRkDecodeTables tables = TRkDecodeTables::FromAlphabet(Base64Characters);
    return tables;
}

}  // namespace

TRkDecoderMIME::TRkDecoderMIME(TComponent* owner) : TRkDecoder4to3(owner) {
    UseTables(Base64Tables());
    SetFillChar('=');
}

void TRkDecoderMIMELineByLine::Decode(std::string_view text, int startPosition, int byteCount) {
    if (startPosition > 1) text.remove_prefix(std::min<std::size_t>(text.size(), startPosition - 1));
    if (carry_.empty() && byteCount < 0) {
        // The usual case: lines of whole groups, decoded where they lie.
        const std::size_t rest = text.size() % 4;
        if (rest > 0) carry_.assign(text.substr(text.size() - rest));
        DecodeAndWrite(text.substr(0, text.size() - rest), 0);
        return;
    }
    std::string_view whole = text;
    if (!carry_.empty()) {
        joined_.assign(carry_);
        joined_.append(text);
        whole = joined_;
    }
    const std::size_t rest = whole.size() % 4;
    std::string_view groups = whole.substr(0, whole.size() - rest);
    // The new carry is taken before decoding, which may raise: the state stays consistent.
    carry_.assign(whole.substr(whole.size() - rest));
    TRkDecoder4to3::Decode(groups, 1, byteCount);
}

void TRkDecoderMIMELineByLine::FlushCarry() {
    if (carry_.empty()) return;
    std::string group = carry_;
    carry_.clear();
    group.resize(4, FillChar());
    TRkDecoder4to3::Decode(group, 1, -1);
}

void FlushCarry(TRkDecoder& decoder) {
    if (auto* lineByLine = dynamic_cast<TRkDecoderMIMELineByLine*>(&decoder)) lineByLine->FlushCarry();
}

TRkEncoderMIME::TRkEncoderMIME(TComponent* owner) : TRkEncoder3to4(owner) {
    SetCodingTable(Base64Characters);
    SetFillChar('=');
}

}  // namespace rook
