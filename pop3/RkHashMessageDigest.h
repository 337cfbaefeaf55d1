#pragma once
// MD4 (RFC 1320) and MD5 (RFC 1321). MD4 carries the stream processing and padding; MD5
// only replaces the block transformation. MD5 serves the APOP login; MD4 is kept complete.
#include <cstdint>

#include "pop3/RkHash.h"

namespace rook {

class TRkHashMessageDigest : public TRkHash128 {};

class TRkHashMessageDigest4 : public TRkHashMessageDigest {
public:
    // Raises ERangeError when the stream's position does not fit a signed 32-bit integer or
    // the bit length overflows, and EStreamError when the stream ends early.
    TRkDigest128 DigestOfStream(TStream& stream) override;

protected:
    static constexpr int BlockSize = 64;

    // Folds the 64-byte block buffer into the state.
    virtual void TransformBlock();
    // Folds count consecutive 64-byte blocks read straight from memory; by default each one
    // goes through the block buffer and TransformBlock().
    virtual void TransformBlocks(const std::uint8_t* blocks, std::int64_t count);

    TRkDigest128 state_{};
    std::uint8_t block_[BlockSize] = {};

private:
    void HashWholeBlocks(TStream& stream, std::int64_t count);
    void HashTail(TStream& stream, int tailLength, std::int64_t totalLength);
};

class TRkHashMessageDigest5 : public TRkHashMessageDigest4 {
protected:
    void TransformBlock() override;
    void TransformBlocks(const std::uint8_t* blocks, std::int64_t count) override;
};

}  // namespace rook
