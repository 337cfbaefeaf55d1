#pragma once
// Base64 of MIME: the whole-text decoder, the decoder fed line by line that carries
// characters over from one line to the next, and the encoder.
#include <string>
#include <string_view>

#include "message/RkCoder3to4.h"

namespace rook {

// Characters outside the base64 alphabet (line breaks, blanks, bytes above 127, ...) are
// ignored, as receivers of MIME base64 must; the fill character is kept.
class TRkDecoderMIME : public TRkDecoder4to3 {
public:
    explicit TRkDecoderMIME(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRkDecoderMIME"; }

    void Decode(std::string_view text, int startPosition = 1, int byteCount = -1) override;

protected:
    // Decodes the whole groups that the alphabet characters of text make (up to the first
    // padded group); the characters left over that make no whole group go to leftover.
    // Returns true when a padded group ended the data (leftover is then empty).
    bool DecodeSkipping(std::string_view text, std::string& leftover);
    // Whether c is an alphabet character or the fill character.
    bool Keeps(char c) const;

private:
    std::string kept_;  // reused for a piece that holds characters to skip
};

// Base64 whose line breaks may fall anywhere: the characters that do not make a whole
// group of four are carried to the next piece. Padding ends the data (RFC 2045 section
// 6.8): pieces after a padded group decode to nothing until ClearCarry.
class TRkDecoderMIMELineByLine : public TRkDecoderMIME {
public:
    explicit TRkDecoderMIMELineByLine(TComponent* owner = nullptr) : TRkDecoderMIME(owner) {}
    std::string ClassName() const override { return "TRkDecoderMIMELineByLine"; }

    void Decode(std::string_view text, int startPosition = 1, int byteCount = -1) override;

    // The characters (at most three) left over from the previous piece.
    const std::string& Carry() const { return carry_; }
    // Empties the carry and starts a new run of data.
    void ClearCarry();
    // Pads the carried characters with FillChar to a whole group and decodes it (two
    // carried characters give one byte, three give two, one gives none: its six bits make
    // no byte).
    void FlushCarry();
    // A padded group has ended the data.
    bool Ended() const { return ended_; }

private:
    bool ended_ = false;
    std::string carry_;
    std::string joined_;  // reused when a carry has to be put in front of a piece
    std::string leftover_;
};

// Decodes what a line-by-line base64 decoder still carries; other decoders hold nothing.
void FlushCarry(TRkDecoder& decoder);

class TRkEncoderMIME : public TRkEncoder3to4 {
public:
    explicit TRkEncoderMIME(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRkEncoderMIME"; }
};

}  // namespace rook
