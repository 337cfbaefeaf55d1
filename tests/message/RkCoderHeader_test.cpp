#include "message/RkCoderHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "message/RkCharsets.h"

namespace rook {
namespace {

struct WordsCase {
    std::string value;
    std::string decoded;
};

class DecodeEncodedWordsTable : public ::testing::TestWithParam<WordsCase> {};

TEST_P(DecodeEncodedWordsTable, Decodes) {
    EXPECT_EQ(DecodeEncodedWords(GetParam().value), GetParam().decoded) << GetParam().value;
}

// The examples of RFC 2047, section 8.
INSTANTIATE_TEST_SUITE_P(
    Rfc2047, DecodeEncodedWordsTable,
    ::testing::Values(
        WordsCase{"(=?ISO-8859-1?Q?a?=)", "(a)"}, WordsCase{"(=?ISO-8859-1?Q?a?= b)", "(a b)"},
        WordsCase{"(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)"},
        WordsCase{"(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)", "(ab)"},
        WordsCase{"(=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=)", "(ab)"},
        WordsCase{"(=?ISO-8859-1?Q?a_b?=)", "(a b)"},
        WordsCase{"(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)", "(a b)"},
        WordsCase{"=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>",
                  "Keith Moore <moore@cs.utk.edu>"},
        WordsCase{"=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>",
                  "Keld J\u00f8rn Simonsen <keld@dkuug.dk>"},
        WordsCase{"=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
                  "Andr\u00e9 Pirard <PIRARD@vm1.ulg.ac.be>"},
        WordsCase{"=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=\r\n"
                  "    =?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
                  "If you can read this you understand the example."},
        WordsCase{"Nathaniel Borenstein <nsb@thumper.bellcore.com>\r\n"
                  "    (=?iso-8859-8?b?7eXs+SDv4SDp7Oj08A==?=)",
                  "Nathaniel Borenstein <nsb@thumper.bellcore.com>\r\n"
                  "    (\u05dd\u05d5\u05dc\u05e9 \u05df\u05d1 \u05d9\u05dc\u05d8\u05e4\u05e0)"},
        // A language after the charset name (RFC 2231).
        WordsCase{"=?US-ASCII*EN?Q?Keith_Moore?=", "Keith Moore"}));

// Subjects as common mailers write them.
INSTANTIATE_TEST_SUITE_P(
    Charsets, DecodeEncodedWordsTable,
    ::testing::Values(WordsCase{"=?UTF-8?B?0J/RgNC40LLQtdGCLCDQvNC40YA=?=", "Привет, мир"},
                      WordsCase{"Re: =?utf-8?q?Caf=C3=A9_au_lait?=", "Re: Café au lait"},
                      WordsCase{"Re: =?ISO-8859-1?Q?Caf=E9_au_lait?=", "Re: Café au lait"},
                      // Latin-1 labels are read as windows-1252, whose punctuation mailers use.
                      WordsCase{"=?iso-8859-1?Q?=93quoted=94_=80?=", "\u201cquoted\u201d \u20ac"},
                      WordsCase{"=?windows-1251?B?z/Do4uXyLCDs6PA=?=", "Привет, мир"},
                      WordsCase{"=?KOI8-R?B?8NLJ18XULCDNydI=?=", "Привет, мир"},
                      WordsCase{"=?ISO-2022-JP?B?GyRCRnxLXDhsJE4lRiU5JUgbKEI=?=", "日本語のテスト"},
                      WordsCase{"=?GB2312?B?1tDOxNPKvP4=?=", "中文邮件"},
                      WordsCase{"=?Big5?B?pKSk5bZspfM=?=", "中文郵件"},
                      // A label the system converter lacks, mapped to its charset.
                      WordsCase{"=?ks_c_5601-1987?B?x9Gxub7u?=", "한국어"},
                      WordsCase{"=?euc-kr?Q?=C7=D1=B1=B9=BE=EE?=", "한국어"},
                      // Invalid bytes for the charset become U+FFFD.
                      WordsCase{"=?UTF-8?Q?a=FFb?=", "a\uFFFDb"},
                      // An unknown charset keeps the bytes.
                      WordsCase{"=?x-unknown?Q?caf=E9?=", "caf\xE9"}));

// Adjacent words that split one character between them.
INSTANTIATE_TEST_SUITE_P(
    SplitCharacters, DecodeEncodedWordsTable,
    ::testing::Values(
        WordsCase{"=?UTF-8?Q?caf=C3?= =?UTF-8?Q?=A9?=", "café"},
        WordsCase{"=?UTF-8?B?5pel?=\r\n =?UTF-8?B?5pys6Kqe?=", "日本語"},
        WordsCase{"=?utf-8?B?5pc=?= =?UTF-8?B?peacrA==?= =?UTF-8?Q?=E8=AA=9E?=", "日本語"},
        WordsCase{"=?ISO-2022-JP?B?GyRCRnw=?= =?ISO-2022-JP?B?S1w4bBsoQg==?=", "日本語"},
        WordsCase{"=?GB2312?Q?=D6?= =?GB2312?Q?=D0=CE=C4?=", "中文"},
        // The character stays unfinished when the run of words ends.
        WordsCase{"=?UTF-8?Q?caf=C3?= x =?UTF-8?Q?=A9?=", "caf\uFFFD x \uFFFD"},
        WordsCase{"=?UTF-8?Q?caf=C3?= =?ISO-8859-1?Q?=E9?=", "caf\uFFFDé"},
        WordsCase{"=?UTF-8?Q?caf=C3?=", "caf\uFFFD"}));

INSTANTIATE_TEST_SUITE_P(
    Structure, DecodeEncodedWordsTable,
    ::testing::Values(
        WordsCase{"plain subject", "plain subject"}, WordsCase{std::string("a\0b", 3), "ab"},
        WordsCase{"X =?iso-8859-1?q?A?=", "X A"}, WordsCase{"A =?ISO-8859-1?Q?B?= C", "A B C"},
        WordsCase{"=?ISO-8859-1?B?QUJD?=", "ABC"},
        // Any letter but Q means base64.
        WordsCase{"=?ISO-8859-1?X?QUJD?=", "ABC"}, WordsCase{"a=?ISO-8859-1?Q?\?=b", "ab"},
        // Decoding stops at a padded group; an unpadded last group still counts.
        WordsCase{"=?UTF-8?B?QQ==QUJD?=", "A"}, WordsCase{"=?UTF-8?B?w6k?=", "é"},
        WordsCase{"=?UTF-8?Q?=00x?=", "x"},
        // Decoded text is not decoded again.
        WordsCase{"=?UTF-8?Q?=3D=3FUTF-8=3FQ=3Fx=3F=3D?=", "=?UTF-8?Q?x?="},
        WordsCase{"=?ISO-8859-1?Q?a?==?ISO-8859-1?Q?b?=", "ab"},
        WordsCase{"=?=?ISO-8859-1?Q?a?=", "=?a"}));

// Malformed words stay as they are, and never stop the header from being read.
INSTANTIATE_TEST_SUITE_P(
    Malformed, DecodeEncodedWordsTable,
    ::testing::Values(
        WordsCase{"=?ISO-8859-1?Q?a b?=", "=?ISO-8859-1?Q?a b?="},
        WordsCase{"=?ISO-8859-1?Q?ab", "=?ISO-8859-1?Q?ab"},
        WordsCase{"=?ISO-8859-1?Q", "=?ISO-8859-1?Q"}, WordsCase{"=?\?Q?ab?=", "=?\?Q?ab?="},
        WordsCase{"=?ISO-8859-1?Q?a=ZZb?=", "=?ISO-8859-1?Q?a=ZZb?="},
        WordsCase{"=?ISO-8859-1?Q?a=4Gb?=", "=?ISO-8859-1?Q?a=4Gb?="},
        // "=" without two characters after it is copied.
        WordsCase{"=?ISO-8859-1?Q?a=4?=", "a=4"},
        // The blanks before a malformed word stay.
        WordsCase{"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?=ZZ?=", "a =?ISO-8859-1?Q?=ZZ?="},
        WordsCase{"=?UTF-8?B?w6\xC3\xA9k=?=", "=?UTF-8?B?w6\xC3\xA9k=?="},
        // A charset name holds no special characters.
        WordsCase{"=?a=b?Q?x?=", "=?a=b?Q?x?="}, WordsCase{"=?a(b)?Q?x?=", "=?a(b)?Q?x?="},
        WordsCase{"=?../../tmp/x?Q?x?=", "=?../../tmp/x?Q?x?="}));

// Raw 8-bit bytes inside an encoded word are the word's charset; raw text outside the
// words is converted on its own, before the words are decoded, and only once.
TEST(MapTextOutsideEncodedWords, LeavesTheWordsToTheirCharset) {
    const auto marked = [](std::string_view text) { return "[" + std::string(text) + "]"; };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain", "[plain]"},
        {"a =?x?Q?b?= c", "[a ]=?x?Q?b?=[ c]"},
        {"=?x?Q?a?= =?x?Q?b?=", "=?x?Q?a?=[ ]=?x?Q?b?="},
        {"=?x?Q?a?==?x?Q?b?=", "=?x?Q?a?==?x?Q?b?="},
        {"=?iso-8859-1?Q?Fr\xF6sche?=", "=?iso-8859-1?Q?Fr\xF6sche?="},
        // Malformed words are text like any other.
        {"=?ISO-8859-1?Q?a b?=", "[=?ISO-8859-1?Q?a b?=]"},
        {"=?UTF-8?B?w6\xC3\xA9k=?= x", "[=?UTF-8?B?w6\xC3\xA9k=?= x]"},
    };
    for (const auto& [value, mapped] : cases)
        EXPECT_EQ(MapTextOutsideEncodedWords(value, marked), mapped) << value;

    const auto latin1 = [](std::string_view text) { return CharsetToUTF8(text, "latin1"); };
    EXPECT_EQ(DecodeEncodedWords(
                  MapTextOutsideEncodedWords("Gr\xFC\xDF"
                                             "e: =?iso-8859-1?Q?Fr\xF6sche?= =?utf-8?Q?=C3=A9?=",
                                             latin1)),
              "Grüße: Fröscheé");
}

// Many openings without a closing: the scan must stay linear, not hang.
TEST(DecodeEncodedWords, LongValueWithManyUnclosedWords) {
    std::string value;
    for (int i = 0; i < 200000; ++i) value += "=?a?b?c";
    EXPECT_EQ(DecodeEncodedWords(value), value);
}

TEST(JisToShiftJis, Converts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\x1b$B\x30\x21\x1b(B", "\x88\x9f"},
        {"ab\x1b$B\x30\x21\x1b(Bcd",
         "ab\x88\x9f"
         "cd"},
        {"\x1b$B\x46\x7c\x4b\x5c", "\x93\xfa\x96\x7b"},
        // A last byte without a partner is dropped; an unknown sequence changes nothing.
        {"\x1b$B\x30\x21\x30", "\x88\x9f"},
        {"\x1b(Jab", "ab"},
        // An ESC with fewer than two bytes after it is dropped alone.
        {"ab\x1b$", "ab$"},
        {"plain", "plain"},
        {"\x1b$B\xff\xff", "?"}};
    for (const auto& [jis, sjis] : cases) EXPECT_EQ(JisToShiftJis(jis), sjis);
}

}  // namespace
}  // namespace rook
