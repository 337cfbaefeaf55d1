#pragma once
// The hash family: a plain root and the 128-bit digest interface with text and hex helpers.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Streams.h"

namespace rook {

// A 128-bit digest as four 32-bit words; its bytes are the words in little-endian order.
using TRkDigest128 = std::array<std::uint32_t, 4>;

class TRkHash {
public:
    TRkHash() = default;
    virtual ~TRkHash() = default;
    TRkHash(const TRkHash&) = delete;
    TRkHash& operator=(const TRkHash&) = delete;
};

class TRkHash128 : public TRkHash {
public:
    // Hashes the stream from its current position to its end; the position ends at the end.
    virtual TRkDigest128 DigestOfStream(TStream& stream) = 0;

    // Hashes the bytes of text (no terminator, no length prefix).
    TRkDigest128 DigestOfText(std::string_view text);

    // 32 upper-case hexadecimal digits, the digest's bytes in order, high nibble first.
    static std::string DigestToHex(const TRkDigest128& digest);
};

}  // namespace rook
