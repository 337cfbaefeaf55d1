/*
 * Decodes single UUE and XXE lines through the common base TRkDecoder00E, with one table of cases
 * for both codings. Each line starts with a character that gives its count of decoded bytes,
 * followed by groups of four characters for three bytes. A separate test feeds UUE characters
 * outside the alphabet and expects an exception.
 */
#include "message/RkCoderUUE.h"
#include "message/RkCoderXXE.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace rook {
namespace {

struct LineCase {
    const char* coding;
    // A std::string, like decoded, so that zero bytes can be part of a case.
    std::string line;
    std::string decoded;
};

// Any name other than "UUE" selects XXE.
std::unique_ptr<TRkDecoder00E> MakeDecoder(const std::string& coding) {
    if (coding == "UUE") return std::make_unique<TRkDecoderUUE>();
    return std::make_unique<TRkDecoderXXE>();
}

class Decoder00ELine : public ::testing::TestWithParam<LineCase> {};

TEST_P(Decoder00ELine, DecodesOneLine) {
    auto decoder = MakeDecoder(GetParam().coding);
    EXPECT_EQ(decoder->DecodeToText(GetParam().line), GetParam().decoded);
}

// In "#86)C" the '#' is 35 - 32 = 3 bytes, and 8, 6, ) and C are 24, 22, 9 and 35, whose 24 bits
// spell "abc". With '"' the count is 2 and the third byte is dropped. "#86" has no complete group,
// so all three bytes are zero.
INSTANTIATE_TEST_SUITE_P(
    Lines, Decoder00ELine,
    ::testing::Values(LineCase{"UUE", "#86)C", "abc"}, LineCase{"UUE", "\"86)C", "ab"},
                      LineCase{"UUE", "`", ""}, LineCase{"UUE", "", ""},
                      // Zeros may be written as grave accents or as spaces.
                      LineCase{"UUE", "#````", std::string(3, '\0')},
                      LineCase{"UUE", "#    ", std::string(3, '\0')},
                      // A line shorter than its count needs ends in zero bytes.
                      LineCase{"UUE", "&86)C", std::string("abc\0\0\0", 6)},
                      LineCase{"UUE", "#86", std::string(3, '\0')},
                      LineCase{"UUE",
                               "M86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C86)C",
                               "abcabcabcabcabcabcabcabcabcabcabcabcabcabcabc"},
                      LineCase{"XXE", "1MK7X", "abc"}, LineCase{"XXE", "0MK7X", "ab"},
                      LineCase{"XXE", "+", ""}, LineCase{"XXE", "2MK7X", std::string("abc\0", 4)}));

TEST(Decoder00E, CharacterThatCannotBeLookedUpIsAnError) {
    // The bad character stands in turn as the count, at the end of a group and inside it. The last
    // string needs its explicit length, or it would end at the zero byte.
    for (std::string line : {std::string("\x80"
                                         "86)C"),
                             std::string("#86)\xC3"), std::string("#8\0)C", 5)}) {
        TRkDecoderUUE decoder;
        EXPECT_THROW(decoder.DecodeToText(line), ERkDecodeError);
    }
}

}  // namespace
}  // namespace rook
