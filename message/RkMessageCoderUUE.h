#pragma once
// The uuencode part decoder: a block that starts with a "begin" line inside a body, in
// UUE or XXE coding, and ends with an "end" line.
#include <memory>
#include <string>

#include "message/RkMessageCoder.h"

namespace rook {

inline constexpr const char* RSUnrecognizedUUEEncodingScheme = "Unrecognized UUE encoding scheme.";
inline constexpr const char* RSUUEBlockWithoutEnd = "Uuencoded block without its end line.";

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
