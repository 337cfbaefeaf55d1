#include "pop3/RkHashMessageDigest.h"

#include <bit>
#include <cstring>
#include <vector>

namespace rook {

namespace {

// Initial state shared by MD4 and MD5.
constexpr TRkDigest128 InitialState = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Whole blocks are read from the stream in chunks of this size, so that a large stream costs
// few stream calls.
constexpr std::int64_t ChunkSize = 64 * 1024;

inline void LoadWords(const std::uint8_t* block, std::uint32_t (&x)[16]) {
    std::memcpy(x, block, sizeof x);
    if constexpr (std::endian::native == std::endian::big) {
        for (auto& w : x) w = __builtin_bswap32(w);
    }
}

inline std::uint32_t Rotl(std::uint32_t v, int s) { return std::rotl(v, s); }

// MD4: three rounds of sixteen steps.
void Md4Fold(TRkDigest128& state, const std::uint8_t* block) {
    std::uint32_t x[16];
    LoadWords(block, x);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    auto f = [](std::uint32_t u, std::uint32_t v, std::uint32_t w) { return w ^ (u & (v ^ w)); };
    auto g = [](std::uint32_t u, std::uint32_t v, std::uint32_t w) {
        return (u & v) | (w & (u | v));
    };
    auto h = [](std::uint32_t u, std::uint32_t v, std::uint32_t w) { return u ^ v ^ w; };

    constexpr std::uint32_t K2 = 0x5a827999u, K3 = 0x6ed9eba1u;
#define RK_MD4_STEP(fn, a, b, c, d, k, s, t) a = Rotl(a + fn(b, c, d) + x[k] + (t), s)
    for (int i = 0; i < 16; i += 4) {
        RK_MD4_STEP(f, a, b, c, d, i + 0, 3, 0);
        RK_MD4_STEP(f, d, a, b, c, i + 1, 7, 0);
        RK_MD4_STEP(f, c, d, a, b, i + 2, 11, 0);
        RK_MD4_STEP(f, b, c, d, a, i + 3, 19, 0);
    }
    for (int i = 0; i < 4; ++i) {
        RK_MD4_STEP(g, a, b, c, d, i + 0, 3, K2);
        RK_MD4_STEP(g, d, a, b, c, i + 4, 5, K2);
        RK_MD4_STEP(g, c, d, a, b, i + 8, 9, K2);
        RK_MD4_STEP(g, b, c, d, a, i + 12, 13, K2);
    }
    static constexpr int Order3[4] = {0, 2, 1, 3};
    for (int k : Order3) {
        RK_MD4_STEP(h, a, b, c, d, k + 0, 3, K3);
        RK_MD4_STEP(h, d, a, b, c, k + 8, 9, K3);
        RK_MD4_STEP(h, c, d, a, b, k + 4, 11, K3);
        RK_MD4_STEP(h, b, c, d, a, k + 12, 15, K3);
    }
#undef RK_MD4_STEP
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// MD5: four rounds of sixteen steps with the sine-derived constants.
void Md5Fold(TRkDigest128& state, const std::uint8_t* block) {
    std::uint32_t x[16];
    LoadWords(block, x);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

#define RK_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define RK_MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define RK_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define RK_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define RK_MD5_STEP(fn, a, b, c, d, k, s, t) a = b + Rotl(a + (x[k] + (t)) + fn(b, c, d), s)
    RK_MD5_STEP(RK_MD5_F, a, b, c, d, 0, 7, 0xd76aa478u);
    RK_MD5_STEP(RK_MD5_F, d, a, b, c, 1, 12, 0xe8c7b756u);
    RK_MD5_STEP(RK_MD5_F, c, d, a, b, 2, 17, 0x242070dbu);
    RK_MD5_STEP(RK_MD5_F, b, c, d, a, 3, 22, 0xc1bdceeeu);
    RK_MD5_STEP(RK_MD5_F, a, b, c, d, 4, 7, 0xf57c0fafu);
    RK_MD5_STEP(RK_MD5_F, d, a, b, c, 5, 12, 0x4787c62au);
    RK_MD5_STEP(RK_MD5_F, c, d, a, b, 6, 17, 0xa8304613u);
    RK_MD5_STEP(RK_MD5_F, b, c, d, a, 7, 22, 0xfd469501u);
    RK_MD5_STEP(RK_MD5_F, a, b, c, d, 8, 7, 0x698098d8u);
    RK_MD5_STEP(RK_MD5_F, d, a, b, c, 9, 12, 0x8b44f7afu);
    RK_MD5_STEP(RK_MD5_F, c, d, a, b, 10, 17, 0xffff5bb1u);
    RK_MD5_STEP(RK_MD5_F, b, c, d, a, 11, 22, 0x895cd7beu);
    RK_MD5_STEP(RK_MD5_F, a, b, c, d, 12, 7, 0x6b901122u);
    RK_MD5_STEP(RK_MD5_F, d, a, b, c, 13, 12, 0xfd987193u);
    RK_MD5_STEP(RK_MD5_F, c, d, a, b, 14, 17, 0xa679438eu);
    RK_MD5_STEP(RK_MD5_F, b, c, d, a, 15, 22, 0x49b40821u);

    RK_MD5_STEP(RK_MD5_G, a, b, c, d, 1, 5, 0xf61e2562u);
    RK_MD5_STEP(RK_MD5_G, d, a, b, c, 6, 9, 0xc040b340u);
    RK_MD5_STEP(RK_MD5_G, c, d, a, b, 11, 14, 0x265e5a51u);
    RK_MD5_STEP(RK_MD5_G, b, c, d, a, 0, 20, 0xe9b6c7aau);
    RK_MD5_STEP(RK_MD5_G, a, b, c, d, 5, 5, 0xd62f105du);
    RK_MD5_STEP(RK_MD5_G, d, a, b, c, 10, 9, 0x02441453u);
    RK_MD5_STEP(RK_MD5_G, c, d, a, b, 15, 14, 0xd8a1e681u);
    RK_MD5_STEP(RK_MD5_G, b, c, d, a, 4, 20, 0xe7d3fbc8u);
    RK_MD5_STEP(RK_MD5_G, a, b, c, d, 9, 5, 0x21e1cde6u);
    RK_MD5_STEP(RK_MD5_G, d, a, b, c, 14, 9, 0xc33707d6u);
    RK_MD5_STEP(RK_MD5_G, c, d, a, b, 3, 14, 0xf4d50d87u);
    RK_MD5_STEP(RK_MD5_G, b, c, d, a, 8, 20, 0x455a14edu);
    RK_MD5_STEP(RK_MD5_G, a, b, c, d, 13, 5, 0xa9e3e905u);
    RK_MD5_STEP(RK_MD5_G, d, a, b, c, 2, 9, 0xfcefa3f8u);
    RK_MD5_STEP(RK_MD5_G, c, d, a, b, 7, 14, 0x676f02d9u);
    RK_MD5_STEP(RK_MD5_G, b, c, d, a, 12, 20, 0x8d2a4c8au);

    RK_MD5_STEP(RK_MD5_H, a, b, c, d, 5, 4, 0xfffa3942u);
    RK_MD5_STEP(RK_MD5_H, d, a, b, c, 8, 11, 0x8771f681u);
    RK_MD5_STEP(RK_MD5_H, c, d, a, b, 11, 16, 0x6d9d6122u);
    RK_MD5_STEP(RK_MD5_H, b, c, d, a, 14, 23, 0xfde5380cu);
    RK_MD5_STEP(RK_MD5_H, a, b, c, d, 1, 4, 0xa4beea44u);
    RK_MD5_STEP(RK_MD5_H, d, a, b, c, 4, 11, 0x4bdecfa9u);
    RK_MD5_STEP(RK_MD5_H, c, d, a, b, 7, 16, 0xf6bb4b60u);
    RK_MD5_STEP(RK_MD5_H, b, c, d, a, 10, 23, 0xbebfbc70u);
    RK_MD5_STEP(RK_MD5_H, a, b, c, d, 13, 4, 0x289b7ec6u);
    RK_MD5_STEP(RK_MD5_H, d, a, b, c, 0, 11, 0xeaa127fau);
    RK_MD5_STEP(RK_MD5_H, c, d, a, b, 3, 16, 0xd4ef3085u);
    RK_MD5_STEP(RK_MD5_H, b, c, d, a, 6, 23, 0x04881d05u);
    RK_MD5_STEP(RK_MD5_H, a, b, c, d, 9, 4, 0xd9d4d039u);
    RK_MD5_STEP(RK_MD5_H, d, a, b, c, 12, 11, 0xe6db99e5u);
    RK_MD5_STEP(RK_MD5_H, c, d, a, b, 15, 16, 0x1fa27cf8u);
    RK_MD5_STEP(RK_MD5_H, b, c, d, a, 2, 23, 0xc4ac5665u);

    RK_MD5_STEP(RK_MD5_I, a, b, c, d, 0, 6, 0xf4292244u);
    RK_MD5_STEP(RK_MD5_I, d, a, b, c, 7, 10, 0x432aff97u);
    RK_MD5_STEP(RK_MD5_I, c, d, a, b, 14, 15, 0xab9423a7u);
    RK_MD5_STEP(RK_MD5_I, b, c, d, a, 5, 21, 0xfc93a039u);
    RK_MD5_STEP(RK_MD5_I, a, b, c, d, 12, 6, 0x655b59c3u);
    RK_MD5_STEP(RK_MD5_I, d, a, b, c, 3, 10, 0x8f0ccc92u);
    RK_MD5_STEP(RK_MD5_I, c, d, a, b, 10, 15, 0xffeff47du);
    RK_MD5_STEP(RK_MD5_I, b, c, d, a, 1, 21, 0x85845dd1u);
    RK_MD5_STEP(RK_MD5_I, a, b, c, d, 8, 6, 0x6fa87e4fu);
    RK_MD5_STEP(RK_MD5_I, d, a, b, c, 15, 10, 0xfe2ce6e0u);
    RK_MD5_STEP(RK_MD5_I, c, d, a, b, 6, 15, 0xa3014314u);
    RK_MD5_STEP(RK_MD5_I, b, c, d, a, 13, 21, 0x4e0811a1u);
    RK_MD5_STEP(RK_MD5_I, a, b, c, d, 4, 6, 0xf7537e82u);
    RK_MD5_STEP(RK_MD5_I, d, a, b, c, 11, 10, 0xbd3af235u);
    RK_MD5_STEP(RK_MD5_I, c, d, a, b, 2, 15, 0x2ad7d2bbu);
    RK_MD5_STEP(RK_MD5_I, b, c, d, a, 9, 21, 0xeb86d391u);
#undef RK_MD5_STEP
#undef RK_MD5_I
#undef RK_MD5_H
#undef RK_MD5_G
#undef RK_MD5_F
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

TRkDigest128 TRkHashMessageDigest4::DigestOfStream(TStream& stream) {
    const std::int64_t start = CheckedInt32(stream.Position());
    const std::int64_t length = stream.Size() - start;
    std::int64_t bits = 0;
    if (length < 0 || __builtin_mul_overflow(length, std::int64_t{8}, &bits)) {
        throw ERangeError("Stream too large to hash");
    }
    state_ = InitialState;
    const std::int64_t wholeBlocks = length / BlockSize;
    HashWholeBlocks(stream, wholeBlocks);
    HashTail(stream, static_cast<int>(length % BlockSize), length);
    return state_;
}

void TRkHashMessageDigest4::HashWholeBlocks(TStream& stream, std::int64_t count) {
    if (count == 0) return;
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(std::min(count * BlockSize, ChunkSize)));
    while (count > 0) {
        const std::int64_t bytes = std::min(count * BlockSize, ChunkSize);
        stream.ReadBuffer(chunk.data(), bytes);
        TransformBlocks(chunk.data(), bytes / BlockSize);
        count -= bytes / BlockSize;
    }
}

void TRkHashMessageDigest4::HashTail(TStream& stream, int tailLength, std::int64_t totalLength) {
    constexpr int LengthOffset = BlockSize - 8;
    if (tailLength > 0) stream.ReadBuffer(block_, tailLength);
    block_[tailLength] = 0x80;
    int used = tailLength + 1;
    if (used > LengthOffset) {
        std::memset(block_ + used, 0, BlockSize - used);
        TransformBlock();
        used = 0;
    }
    std::memset(block_ + used, 0, LengthOffset - used);
    std::uint64_t bits = static_cast<std::uint64_t>(totalLength) * 8u;
    for (int i = 0; i < 8; ++i) {
        block_[LengthOffset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    TransformBlock();
}

void TRkHashMessageDigest4::TransformBlock() { Md4Fold(state_, block_); }

void TRkHashMessageDigest4::TransformBlocks(const std::uint8_t* blocks, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        std::memcpy(block_, blocks + i * BlockSize, BlockSize);
        TransformBlock();
    }
}

void TRkHashMessageDigest5::TransformBlock() { Md5Fold(state_, block_); }

void TRkHashMessageDigest5::TransformBlocks(const std::uint8_t* blocks, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) Md5Fold(state_, blocks + i * BlockSize);
}

}  // namespace rook
