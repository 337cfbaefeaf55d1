/*
 * Passes decoded bytes to a destination stream that the decoder does not own, and lets both coders
 * work on whole strings through temporary memory streams.
 */
#include "message/RkCoder.h"

#include <climits>

#include "common/RkScopeExit.h"

namespace rook {

void TRkDecoder::StartDecoding(TStream* destination) { destination_ = destination; }

void TRkDecoder::WriteDecoded(const std::uint8_t* bytes, std::size_t count) {
    // An empty write succeeds even with no destination set, so only real output needs
    // StartDecoding first.
    if (count == 0) return;
    if (!destination_) ERkException::RaiseError("No destination stream to decode into.");
    destination_->WriteBuffer(bytes, static_cast<std::int64_t>(count));
}

std::string TRkDecoder::DecodeToText(std::string_view text) {
    TMemoryStream stream;
    // Restores the previous destination on every path: the local stream dies here.
    const TRkScopeExit restore([this, previous = destination_] {
        FinishDecoding();
        destination_ = previous;
    });
    StartDecoding(&stream);
    Decode(text, 1, -1);
    return stream.DataString();
}

std::string TRkEncoder::EncodeText(std::string_view text) {
    TMemoryStream stream;
    stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    // Writing leaves the position at the end, and EncodeBytes reads from the current position, so
    // without this it would find nothing.
    stream.SetPosition(0);
    return EncodeBytes(stream, INT_MAX);
}

}  // namespace rook
