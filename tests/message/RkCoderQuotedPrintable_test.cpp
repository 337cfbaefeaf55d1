#include "message/RkCoderQuotedPrintable.h"

#include <gtest/gtest.h>

#include <string>

namespace rook {
namespace {

struct QPCase {
    std::string encoded;
    std::string decoded;
};

class DecoderQuotedPrintable : public ::testing::TestWithParam<QPCase> {};

TEST_P(DecoderQuotedPrintable, Decodes) {
    TRkDecoderQuotedPrintable decoder;
    EXPECT_EQ(decoder.DecodeToText(GetParam().encoded), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderQuotedPrintable,
    ::testing::Values(QPCase{"a=3Db", "a=b"}, QPCase{"a=3db", "a=b"}, QPCase{"caf=E9", "caf\xE9"},
                      // A soft line break joins the line with the next.
                      QPCase{"abc=\r\n", "abc"}, QPCase{"abc=\n", "abc"},
                      // Blanks before the final line break go; blanks inside the line stay.
                      QPCase{"a  \r\n", "a\r\n"}, QPCase{"a \t \r\n", "a\r\n"},
                      QPCase{"a b\r\n", "a b\r\n"}, QPCase{"a  ", "a"},
                      // One hexadecimal digit alone gives its value.
                      QPCase{"x=4", std::string("x\x04")}, QPCase{"x=4G", std::string("x\x04G")},
                      // An encoded space before the line break is kept with the line break.
                      QPCase{"a=20\r\n", "a \r\n"}, QPCase{"a=20\n", "a \r\n"},
                      QPCase{"a=20b", "a b"},
                      // "=" followed by anything else writes nothing for the "=".
                      QPCase{"a= b", "a b"}, QPCase{"a=", "a"}, QPCase{"a==41", "aA"},
                      QPCase{"=\rX", "X"}, QPCase{"=00", std::string(1, '\0')},
                      QPCase{"plain text", "plain text"}, QPCase{"", ""}));

}  // namespace
}  // namespace rook
