/*
 * Decodes base64 by dropping characters outside the alphabet and handing whole groups of four to
 * the base decoder. The line-by-line decoder puts the previous piece's carry in front of the next,
 * so pieces must come in order: ClearCarry starts a run, Decode takes each piece, FlushCarry pads
 * and decodes the rest. After a padded group, pieces given without a byte count are ignored until
 * ClearCarry.
 */
#include "message/RkCoderMIME.h"

#include <algorithm>

namespace rook {

namespace {

const TRkDecodeTables& Base64Tables() {
    static const TRkDecodeTables tables =
        TRkDecodeTables::FromAlphabet(Base64Characters, true, '=');
    return tables;
}

}  // namespace

TRkDecoderMIME::TRkDecoderMIME(TComponent* owner) : TRkDecoder4to3(owner) {
    UseTables(Base64Tables());
    SetFillChar('=');
}

bool TRkDecoderMIME::Keeps(char c) const {
    const auto code = static_cast<unsigned char>(c);
    return c == FillChar() || (code > 0 && code < 128 && DecodeTable()[code] != 255);
}

bool TRkDecoderMIME::DecodeSkipping(std::string_view text, std::string& leftover) {
    leftover.clear();
    // The usual case: lines of alphabet characters only, decoded where they lie.
    std::size_t rest = text.size() % 4;
    const TWriteResult direct = DecodeAndWrite(text.substr(0, text.size() - rest), 0);
    if (direct.padded) return true;
    // Nothing had to be skipped, so only the tail remains: 10 characters decode 8 and leave 2. The
    // tail goes out unfiltered; a line break in it is dropped later, with the next piece or in
    // FlushCarry.
    if (direct.notCovered == std::string_view::npos) {
        leftover.assign(text.substr(text.size() - rest));
        return false;
    }
    kept_.clear();
    // Filtering resumes where direct decoding stopped, tail included, so no group is written
    // twice: for "QUJD", CR LF, "REVG" kept_ becomes "REVG".
    for (char c : text.substr(direct.notCovered))
        if (Keeps(c)) kept_ += c;
    rest = kept_.size() % 4;
    if (DecodeAndWrite(std::string_view(kept_).substr(0, kept_.size() - rest), 0).padded)
        return true;
    leftover.assign(kept_, kept_.size() - rest, rest);
    return false;
}

void TRkDecoderMIME::Decode(std::string_view text, int startPosition, int byteCount) {
    if (byteCount >= 0) {
        TRkDecoder4to3::Decode(text, startPosition, byteCount);
        return;
    }
    if (startPosition > 1)
        text.remove_prefix(std::min<std::size_t>(text.size(), startPosition - 1));
    std::string leftover;
    DecodeSkipping(text, leftover);
}

void TRkDecoderMIMELineByLine::ClearCarry() {
    carry_.clear();
    ended_ = false;
}

void TRkDecoderMIMELineByLine::Decode(std::string_view text, int startPosition, int byteCount) {
    if (startPosition > 1)
        text.remove_prefix(std::min<std::size_t>(text.size(), startPosition - 1));
    if (byteCount >= 0) {
        // An exact byte count decodes the carry and the text as they stand.
        joined_.assign(carry_);
        joined_.append(text);
        // A carry of 2 and a piece of 7 make 9 characters: 8 are decoded and 1 is carried on.
        const std::size_t rest = joined_.size() % 4;
        carry_.assign(joined_, joined_.size() - rest, rest);
        TRkDecoder4to3::Decode(std::string_view(joined_).substr(0, joined_.size() - rest), 1,
                               byteCount);
        return;
    }
    if (ended_) return;
    std::string_view whole = text;
    // Without a carry the piece is decoded in place, which saves copying it.
    if (!carry_.empty()) {
        joined_.assign(carry_);
        joined_.append(text);
        whole = joined_;
    }
    ended_ = DecodeSkipping(whole, leftover_);
    carry_.swap(leftover_);
}

void TRkDecoderMIMELineByLine::FlushCarry() {
    std::string group;
    for (char c : carry_)
        if (Keeps(c)) group += c;
    carry_.clear();
    if (group.empty()) return;
    // The carry holds at most three characters, so this only lengthens the group: "QUI" becomes
    // "QUI=" and gives the two bytes "AB".
    group.resize(4, FillChar());
    TRkDecoder4to3::Decode(group, 1, -1);
    ended_ = true;
}

void FlushCarry(TRkDecoder& decoder) {
    if (auto* lineByLine = dynamic_cast<TRkDecoderMIMELineByLine*>(&decoder))
        lineByLine->FlushCarry();
}

TRkEncoderMIME::TRkEncoderMIME(TComponent* owner) : TRkEncoder3to4(owner) {
    SetCodingTable(Base64Characters);
    SetFillChar('=');
}

}  // namespace rook
