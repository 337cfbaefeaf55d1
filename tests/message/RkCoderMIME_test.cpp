#include "message/RkCoderMIME.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace rook {
namespace {

struct BlockCase {
    std::string encoded;
    std::string decoded;
};

class DecoderMIMEBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(DecoderMIMEBlock, DecodesWholeText) {
    TRkDecoderMIME decoder;
    EXPECT_EQ(decoder.DecodeToText(GetParam().encoded), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, DecoderMIMEBlock,
    ::testing::Values(BlockCase{"QQ==", "A"}, BlockCase{"QUE=", "AA"}, BlockCase{"QUJD", "ABC"},
                      // Decoding stops at the first padded group.
                      BlockCase{"QQ==QUJD", "A"},
                      // A fill character in the third place ends the group after one byte.
                      BlockCase{"QQ=B", "A"},
                      // A padded group of one character holds no whole byte.
                      BlockCase{"Q===", ""}, BlockCase{"QUJDQ===", "ABC"}, BlockCase{"====", ""},
                      BlockCase{"QUJD=QUJ", "ABC"},
                      // Characters that do not make a whole group are ignored.
                      BlockCase{"QUJDQQ", "ABC"}, BlockCase{"QUJ", ""}, BlockCase{"", ""},
                      BlockCase{"Zm9vYmFy", "foobar"}, BlockCase{"Zm9vYg==", "foob"},
                      BlockCase{"AP8A", std::string("\x00\xff\x00", 3)}));

// Receivers of base64 ignore every character outside its alphabet, bytes above 127
// included: the groups are made of the alphabet characters alone.
TEST(DecoderMIME, CharactersOutsideTheAlphabetAreSkipped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"QUJD QUJD", "ABCABC"},       {"QU*D", ""},
        {"QU\xC3\xA9JD", "ABC"},       {std::string("QUJDQU\0JD", 9), "ABCABC"},
        {"\xFFQ\xFFQ\xFF=\xFF=", "A"},
    };
    for (const auto& [text, decoded] : cases) {
        TRkDecoderMIME decoder;
        EXPECT_EQ(decoder.DecodeToText(text), decoded) << text;
    }
    // Inside a run long enough for the vectorised decoder.
    TRkDecoderMIME decoder;
    EXPECT_EQ(decoder.DecodeToText(std::string(29, 'Q') + "\xff\n" + std::string(11, 'Q')),
              decoder.DecodeToText(std::string(40, 'Q')));
}

TEST(DecoderMIME, ByteCountAndStartPosition) {
    TRkDecoderMIME decoder;
    TMemoryStream out;
    decoder.StartDecoding(&out);
    decoder.Decode("QUJDREVG", 1, 4);
    EXPECT_EQ(out.DataString(), "ABCD");
    out.Clear();
    // More bytes asked for than the text holds: the rest are zero bytes.
    decoder.Decode("QUJD", 1, 5);
    EXPECT_EQ(out.DataString(), std::string("ABC\0\0", 5));
    out.Clear();
    decoder.Decode("####QUJD", 5, -1);
    EXPECT_EQ(out.DataString(), "ABC");
}

// The groups of four as the decode table defines them, one at a time, from the characters
// of the alphabet and the fill character alone.
std::string ReferenceDecode(const std::string& raw, const TRkDecodeTable& table, char fill) {
    std::string text;
    for (char c : raw) {
        const auto code = static_cast<unsigned char>(c);
        if (c == fill || (code > 0 && code < 128 && table[code] != 255)) text += c;
    }
    std::string out;
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k)
            v |= std::uint32_t{table[static_cast<unsigned char>(text[i + k])]} << (18 - 6 * k);
        out += {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
        const std::size_t fillAt = text.substr(i, 4).find(fill);
        if (fillAt != std::string::npos) {
            out.resize(out.size() - (fillAt < 2 ? 3 : 4 - fillAt));
            break;
        }
    }
    return out;
}

// Every character code in every place of a text long enough for whole blocks of sixteen
// decodes as the table says.
TEST(DecoderMIME, EveryCharacterInEveryPlaceAsTheTableSays) {
    const std::string valid = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9w";
    TRkDecoderMIME decoder;
    for (std::size_t at = 0; at < valid.size(); ++at) {
        for (int code = 0; code < 256; ++code) {
            std::string text = valid;
            text[at] = static_cast<char>(code);
            ASSERT_EQ(decoder.DecodeToText(text), ReferenceDecode(text, decoder.DecodeTable(), '='))
                << "code " << code << " at " << at;
        }
    }
}

TEST(DecoderMIME, RandomTextAsTheTableSays) {
    std::mt19937 random(4648);
    const std::string pool =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= *-_.\t~\xC3\xA9";
    TRkDecoderMIME decoder;
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 200, ' ');
        for (char& c : text) c = pool[random() % pool.size()];
        ASSERT_EQ(decoder.DecodeToText(text), ReferenceDecode(text, decoder.DecodeTable(), '='))
            << text;
    }
}

TEST(DecoderMIME, DecodeWithoutDestinationRaises) {
    TRkDecoderMIME decoder;
    EXPECT_THROW(decoder.Decode("QUJD"), ERkException);
}

TEST(DecoderMIME, DecodeToTextKeepsTheDestinationInUse) {
    TRkDecoderMIMELineByLine decoder;
    TMemoryStream out;
    decoder.StartDecoding(&out);
    decoder.Decode("QUJD");
    EXPECT_EQ(decoder.DecodeToText("REVG"), "DEF");
    EXPECT_EQ(decoder.DecodeToText("RE\x80VG"), "DEF");
    decoder.Decode("R0hJ");
    EXPECT_EQ(out.DataString(), "ABCGHI");
    EXPECT_EQ(decoder.Destination(), &out);
}

struct LinesCase {
    std::vector<std::string> lines;
    std::string decoded;
};

class DecoderMIMELines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(DecoderMIMELines, CarriesCharactersBetweenLines) {
    TRkDecoderMIMELineByLine decoder;
    TMemoryStream out;
    decoder.StartDecoding(&out);
    for (const auto& line : GetParam().lines) decoder.Decode(line);
    FlushCarry(decoder);
    decoder.FinishDecoding();
    EXPECT_EQ(out.DataString(), GetParam().decoded);
    EXPECT_TRUE(decoder.Carry().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DecoderMIMELines,
    ::testing::Values(LinesCase{{"QU", "JD"}, "ABC"}, LinesCase{{"Q", "U", "J", "D"}, "ABC"},
                      LinesCase{{"QUJ", "DQU", "JD"}, "ABCABC"},
                      // Two carried characters at the end give one byte, three give two.
                      LinesCase{{"QUJDQQ"}, "ABCA"}, LinesCase{{"QUJDQUE"}, "ABCAA"},
                      LinesCase{{}, ""},
                      // Padding ends the data, in whichever line the rest follows; a last
                      // single character holds no whole byte.
                      LinesCase{{"QQ==", "QUJD"}, "A"}, LinesCase{{"QQ==QU"}, "A"},
                      LinesCase{{"QUJDQQ=", "=QUJD", "QUJD"}, "ABCA"},
                      LinesCase{{"QQ=", "=", "QQ"}, "A"}, LinesCase{{"QUJDQ"}, "ABC"},
                      LinesCase{{"QUJ", "DQ"}, "ABC"}, LinesCase{{"QUE=", "\xC3", "QUJD"}, "AA"},
                      // Characters outside the alphabet do not count, wherever lines break.
                      LinesCase{{"Q\xC3", "\xA9UJD"}, "ABC"}, LinesCase{{"QU J", "D\t"}, "ABC"},
                      LinesCase{{"QUJDQ", "Q\x80"}, "ABCA"}));

TEST(DecoderMIMELineByLine, ClearCarryDropsTheLeftOverAndStartsAfresh) {
    TRkDecoderMIMELineByLine decoder;
    TMemoryStream out;
    decoder.StartDecoding(&out);
    decoder.Decode("QUJDQU");
    decoder.ClearCarry();
    decoder.Decode("QUJD");
    EXPECT_EQ(out.DataString(), "ABCABC");
    decoder.Decode("QQ==");
    EXPECT_TRUE(decoder.Ended());
    decoder.ClearCarry();
    EXPECT_FALSE(decoder.Ended());
    decoder.Decode("QUJD");
    EXPECT_EQ(out.DataString(), "ABCABCAABC");
}

TEST(FlushCarry, DoesNothingForOtherDecoders) {
    TRkDecoderMIME decoder;
    TMemoryStream out;
    decoder.StartDecoding(&out);
    FlushCarry(decoder);
    EXPECT_EQ(out.Size(), 0);
}

TEST(EncoderMIME, EncodeText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"}};
    TRkEncoderMIME encoder;
    for (const auto& [plain, encoded] : cases) EXPECT_EQ(encoder.EncodeText(plain), encoded);
}

TEST(EncoderMIME, CodingTableMustHold64Characters) {
    TRkEncoderMIME encoder;
    EXPECT_THROW(encoder.SetCodingTable("ABC"), ERkException);
}

// Any split of base64 text into lines decodes to the original bytes.
TEST(DecoderMIMELineByLine, RoundTripWithRandomLineBreaks) {
    std::mt19937 random(2047);
    TRkEncoderMIME encoder;
    for (int round = 0; round < 200; ++round) {
        std::string plain(random() % 300, '\0');
        for (char& c : plain) c = static_cast<char>(random());
        const std::string encoded = encoder.EncodeText(plain);
        TRkDecoderMIMELineByLine decoder;
        TMemoryStream out;
        decoder.StartDecoding(&out);
        for (std::size_t i = 0; i < encoded.size();) {
            const std::size_t n = std::min<std::size_t>(encoded.size() - i, 1 + random() % 80);
            decoder.Decode(encoded.substr(i, n));
            i += n;
        }
        decoder.FlushCarry();
        ASSERT_EQ(out.DataString(), plain) << encoded;
    }
}

}  // namespace
}  // namespace rook
