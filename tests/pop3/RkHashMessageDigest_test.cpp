#include "pop3/RkHashMessageDigest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/RkGlobal.h"

namespace rook {
namespace {

struct DigestCase {
    std::string text;
    const char* md4;
    const char* md5;
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// The suites of RFC 1320 and RFC 1321, the padding boundaries around one and two blocks, and
// an input that spans more than one read chunk.
const DigestCase kCases[] = {
    {"", "31D6CFE0D16AE931B73C59D7E0C089C0", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "BDE52CB31DE33E46245E05FBDBD6FB24", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "A448017AAF21D8525FC10AE87AA6729D", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "D9130A8164549FE818874806E1C7014B", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "D79E1C308AA5BBCDEEA8ED63DF412DA9",
     "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "043F8582F241DB351CE627E153E7F0E4", "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "E33B4DDC9C38F2199C3E7B164FCC0536", "57EDF4A22BE3C955AC49DA2E2107B67A"},
    {Repeat('a', 55), "C889C81DD86C4D2E025778944EA02881", "EF1772B6DFF9A122358552954AD0DF65"},
    {Repeat('a', 56), "D5F9A9E9257077A5F08B0B92F348B0AD", "3B0C8AC703F828B04C6C197006D17218"},
    {Repeat('a', 63), "7EA3DA77432D44C323671097D1348FC8", "B06521F39153D618550606BE297466D5"},
    {Repeat('a', 64), "52F5076FABD22680234A3FA9F9DC5732", "014842D480B571495A4A0363793F7367"},
    {Repeat('a', 65), "330E377BF231F3CACFECC2C182FE7E5B", "C743A45E0D2E6A95CB859ADAE0248435"},
    {Repeat('a', 127), "9733B046AD770B4E093B35DE4E09E828", "020406E1D05CDC2AA287641F7AE2CC39"},
    {Repeat('a', 128), "CB4A20A561558E29460190C91DCED59F", "E510683B3F5FFE4093D021808BC6FF70"},
    {Repeat('a', 1000000), "BBCE80CC6BB65E5C6745E30D4EECA9A4", "7707D6AE4E027C70EEA2A935C2296F21"},
};

class DigestSuite : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestSuite, TextGivesPublishedDigestInUpperCaseHex) {
    const DigestCase& c = GetParam();
    TRkHashMessageDigest4 md4;
    TRkHashMessageDigest5 md5;
    EXPECT_EQ(TRkHash128::DigestToHex(md4.DigestOfText(c.text)), c.md4);
    EXPECT_EQ(TRkHash128::DigestToHex(md5.DigestOfText(c.text)), c.md5);
}

INSTANTIATE_TEST_SUITE_P(Rfc1320And1321AndPadding, DigestSuite, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DigestCase>& testCase) {
                             return "Length" + std::to_string(testCase.param.text.size()) + "_" +
                                    std::to_string(testCase.index);
                         });

TEST(HashMessageDigest, StreamIsHashedFromItsPositionToItsEnd) {
    TMemoryStream stream;
    StreamWriteText(stream, "hello world");
    stream.SetPosition(6);
    TRkHashMessageDigest5 md5;
    EXPECT_EQ(TRkHash128::DigestToHex(md5.DigestOfStream(stream)),
              "7D793037A0760186574B0282F2F435E7");  // MD5 of "world"
    EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(HashMessageDigest, OneObjectGivesTheSameDigestTwice) {
    TRkHashMessageDigest5 md5;
    const TRkDigest128 first = md5.DigestOfText("abc");
    EXPECT_EQ(md5.DigestOfText("abc"), first);
}

TEST(HashMessageDigest, DigestBytesAreTheStateWordsInLittleEndianOrder) {
    TRkHashMessageDigest5 md5;
    const TRkDigest128 digest = md5.DigestOfText("");
    EXPECT_EQ(digest[0], 0xd98c1dd4u);  // bytes D4 1D 8C D9
    EXPECT_EQ(TRkHash128::DigestToHex({0x01234567u, 0, 0, 0xfedcba98u}),
              "67452301000000000000000098BADCFE");
}

TEST(HashMessageDigest, ApopExampleOfRfc1939) {
    TRkHashMessageDigest5 md5;
    const std::string hex = LowerCaseText(
        TRkHash128::DigestToHex(md5.DigestOfText("<1896.697170952@dbc.mtview.ca.us>tanstaaf")));
    EXPECT_EQ(hex, "c4c9334bac560ecc979e58001b3e22fb");
}

// A stream that claims more bytes than it delivers, or a position beyond 32 bits.
class LyingStream : public TStream {
public:
    LyingStream(std::int64_t size, std::int64_t position) : size_(size), position_(position) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t n = std::min<std::int64_t>(count, 10);
        std::memset(buffer, 'x', static_cast<std::size_t>(n));
        delivered_ += n;
        return delivered_ > 100 ? 0 : n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        if (origin == soBeginning) position_ = offset;
        if (origin == soCurrent) position_ += offset;
        return position_;
    }
    std::int64_t Size() override { return size_; }

private:
    std::int64_t size_;
    std::int64_t position_;
    std::int64_t delivered_ = 0;
};

TEST(HashMessageDigest, StreamThatEndsEarlyRaisesStreamError) {
    LyingStream stream(1000000, 0);
    TRkHashMessageDigest5 md5;
    EXPECT_THROW(md5.DigestOfStream(stream), EStreamError);
}

TEST(HashMessageDigest, StartPositionBeyond32BitsIsARangeError) {
    LyingStream stream(std::int64_t{1} << 32, (std::int64_t{1} << 31) + 5);
    TRkHashMessageDigest4 md4;
    EXPECT_THROW(md4.DigestOfStream(stream), ERangeError);
}

}  // namespace
}  // namespace rook
