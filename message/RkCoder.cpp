#include "message/RkCoder.h"

#include <climits>

namespace rook {

void TRkDecoder::StartDecoding(TStream* destination) { destination_ = destination; }

void TRkDecoder::WriteDecoded(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    if (!destination_) ERkException::RaiseError("No destination stream to decode into.");
    destination_->WriteBuffer(bytes, static_cast<std::int64_t>(count));
}

std::string TRkDecoder::DecodeToText(std::string_view text) {
    TMemoryStream stream;
    // Restores the previous destination on every path: the local stream dies here.
    struct Restore {
        TRkDecoder& decoder;
        TStream* previous;
        ~Restore() {
            decoder.FinishDecoding();
            decoder.destination_ = previous;
        }
    } restore{*this, destination_};
    StartDecoding(&stream);
    Decode(text, 1, -1);
    return stream.DataString();
}

std::string TRkEncoder::EncodeText(std::string_view text) {
    TMemoryStream stream;
    stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    stream.SetPosition(0);
    return EncodeBytes(stream, INT_MAX);
}

}  // namespace rook
