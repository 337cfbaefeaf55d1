#pragma once
// The uuencode part decoder: a block that starts with a "begin" line inside a body, in
// UUE or XXE coding, and ends with an "end" line.
#include <memory>
#include <string>
#include <string_view>

#include "message/RkMessageCoder.h"
#include "message/RkPartOutput.h"

namespace rook {

class TRkDecoder00E;

inline constexpr const char* RSUnrecognizedUUEEncodingScheme = "Unrecognized UUE encoding scheme.";
inline constexpr const char* RSUUEBlockWithoutEnd = "Uuencoded block without its end line.";

// Whether line begins a block: "begin", a mode of three or four octal digits, a space and
// the file name, which is returned in name.
bool IsUUEBeginLine(std::string_view line, std::string_view& name);

// The lines of one block after its "begin" line, decoded into a stream as they come. The
// first data line chooses the coding: a length character from " " to "U" uuencode, "h"
// XXE.
class TRkUUEBlock {
public:
    explicit TRkUUEBlock(TStream& destination);
    ~TRkUUEBlock();
    TRkUUEBlock(const TRkUUEBlock&) = delete;
    TRkUUEBlock& operator=(const TRkUUEBlock&) = delete;

    // Takes the next line of the block; false once the block has ended: at its "end" line,
    // or at once when the first data line is empty (the block is empty and the lines that
    // follow are not its). A line holding only the coding's fill character, as encoders
    // write before "end", holds no data. Raises ERkDecodeError "Unrecognized UUE encoding
    // scheme." when the first data line fits neither coding.
    bool Add(std::string_view line);
    // Passes everything decoded on to the destination.
    void Finish();
    // "UUE" or "XXE" once the first data line was taken, else "".
    const std::string& CodingName() const { return codingName_; }

private:
    TRkBufferedOutput output_;
    std::unique_ptr<TRkDecoder00E> decoder_;
    std::string codingName_;
    bool ended_ = false;
};

class TRkMessageDecoderUUE : public TRkMessageDecoder {
public:
    explicit TRkMessageDecoderUUE(TComponent* owner = nullptr) : TRkMessageDecoder(owner) {}
    std::string ClassName() const override { return "TRkMessageDecoderUUE"; }

    // Decodes the block's lines up to "end"; the coding is chosen by the first data line.
    // Raises ERkDecodeError "Unrecognized UUE encoding scheme." when that line fits
    // neither coding. A block cut off by the end of the message is a content error. The
    // block never leads to a next part.
    std::unique_ptr<TRkMessageDecoder> ReadPartBody(TStream& destination,
                                                    bool& messageEnd) override;

    // "UUE" or "XXE" once the block's first data line was read.
    const std::string& CodingName() const { return codingName_; }

    // The start of a block at this body line ("begin", a mode of three or four octal
    // digits, a space and the file name), or none. The decoder's headers declare the block
    // an attachment with that file name.
    static std::unique_ptr<TRkMessageDecoder> DetectStart(TRkMessage& message,
                                                          const std::string& line);

private:
    // Next body line with dot-stuffing undone; false at the end of the message.
    bool NextBodyLine(std::string& line, bool& messageEnd);

    std::string codingName_;
};

// Finds the start of a uuencoded block for the decoder registry.
class TRkMessageDecoderInfoUUE : public TRkMessageDecoderInfo {
public:
    std::unique_ptr<TRkMessageDecoder> DetectStart(TRkMessage& message,
                                                   const std::string& line) override {
        return TRkMessageDecoderUUE::DetectStart(message, line);
    }
};

}  // namespace rook
