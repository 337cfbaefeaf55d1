#pragma once
// The roots of the transfer coders: a decoder turns encoded text into bytes written to a
// destination stream, fed piece by piece; an encoder turns bytes into encoded text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/RkException.h"
#include "common/Streams.h"
#include "core/RkComponent.h"

namespace rook {

// Encoded data that can not be decoded at all (a character that no decode table covers,
// run-length or header data running past the end of the data, ...).
RK_DECLARE_EXCEPTION(ERkDecodeError, ERkException);

class TRkDecoder : public TRkBaseComponent {
public:
    explicit TRkDecoder(TComponent* owner = nullptr) : TRkBaseComponent(owner) {}
    std::string ClassName() const override { return "TRkDecoder"; }

    // Decodes text from the 1-based startPosition and writes the bytes to Destination.
    // byteCount -1 decodes everything; otherwise the meaning depends on the coding.
    // Raises ERkDecodeError for data that can not be decoded and ERkException when
    // StartDecoding has not given a destination.
    virtual void Decode(std::string_view text, int startPosition = 1, int byteCount = -1) = 0;
    // Sets the stream the decoded bytes go to (not owned).
    virtual void StartDecoding(TStream* destination);
    // Ends a decoding run; nothing is pending in any decoder of the library.
    virtual void FinishDecoding() {}

    // Decodes a whole text into a fresh in-memory stream and returns its bytes. The
    // destination in use before is restored afterwards.
    std::string DecodeToText(std::string_view text);

    TStream* Destination() const { return destination_; }

protected:
    // Writes decoded bytes to Destination.
    void WriteDecoded(const std::uint8_t* bytes, std::size_t count);
    // A scratch buffer reused between calls, so that feeding lines allocates nothing.
    std::vector<std::uint8_t>& Scratch() { return scratch_; }

private:
    TStream* destination_ = nullptr;
    std::vector<std::uint8_t> scratch_;
};

class TRkEncoder : public TRkBaseComponent {
public:
    explicit TRkEncoder(TComponent* owner = nullptr) : TRkBaseComponent(owner) {}
    std::string ClassName() const override { return "TRkEncoder"; }

    // Encodes up to byteCount bytes read from source's current position.
    virtual std::string EncodeBytes(TStream& source, std::int64_t byteCount) = 0;
    // Encodes every byte of text.
    std::string EncodeText(std::string_view text);
};

}  // namespace rook
