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
                      // An encoded space before the line break is kept with the line break.
                      QPCase{"a=20\r\n", "a \r\n"}, QPCase{"a=20\n", "a \r\n"},
                      QPCase{"a=20b", "a b"},
                      // "=" that starts neither an escape nor a soft line break is text.
                      QPCase{"x=4", "x=4"}, QPCase{"x=4G", "x=4G"}, QPCase{"x=G4", "x=G4"},
                      QPCase{"a= b", "a= b"}, QPCase{"a==41", "a=A"}, QPCase{"=\rX", "X"},
                      QPCase{"=00", std::string(1, '\0')}, QPCase{"1+1=2\r\n", "1+1=2\r\n"},
                      QPCase{"=\xC3=A9", "=\xC3\xA9"},
                      // Blanks between "=" and the line break are transport padding.
                      QPCase{"a= \t\r\nb", "ab"},
                      // A soft line break takes one line break, not the next empty line.
                      QPCase{"a=\n\nb", "a\nb"}, QPCase{"plain text", "plain text"},
                      QPCase{"", ""}));

}  // namespace
}  // namespace rook
