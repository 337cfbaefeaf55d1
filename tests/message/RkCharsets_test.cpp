/*
 * Checks the table of charset names, the choice of a header charset from the locale variables, and
 * the conversion of text to UTF-8. The locale tests change the process environment, so a fixture
 * clears the variables before each of them and puts them back afterwards. The converter tests
 * compare one-shot CharsetToUTF8 with a TRkCharsetConverter that is fed by Convert and closed by
 * Finish, which keeps state between pieces. Later tests cover invalid bytes, converters dropped
 * halfway, and labels in unusual or unknown spellings.
 */
#include "message/RkCharsets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace rook {
namespace {

TEST(CharsetNameTable, RegistryNamesInOrder) {
    ASSERT_GT(CharsetNameTable.size(), 700u);
    EXPECT_EQ(CharsetNameTable[0], "");
    EXPECT_EQ(CharsetNameTable[1], "US-ASCII");
    EXPECT_EQ(CharsetNameTable[2], "iso-ir-6");
    // Gives the position of a name, or the table's size when it is missing, which is why a result
    // below size() means the name was found.
    const auto at = [](std::string_view name) {
        return std::find(CharsetNameTable.begin(), CharsetNameTable.end(), name) -
               CharsetNameTable.begin();
    };
    // Every name the locale may choose for generated headers is a registered one.
    for (std::string_view name : {"GB2312", "Big5", "ISO-2022-JP", "csEUCKR", "KOI8-R",
                                  "windows-1251", "ISO-8859-1", "UTF-8", "HZ-GB-2312"})
        EXPECT_LT(at(name), static_cast<long>(CharsetNameTable.size())) << name;
    EXPECT_LT(at("windows-1250"), at("windows-1258"));
    // Starts at 1 because entry 0 is the empty name checked above.
    for (std::size_t i = 1; i < CharsetNameTable.size(); ++i) {
        ASSERT_FALSE(CharsetNameTable[i].empty()) << i;
        // Only printable ASCII without the space passes. Bytes from 0x80 up fail whether char is
        // signed (below ' ') or unsigned (above '~').
        for (char c : CharsetNameTable[i]) ASSERT_TRUE(c > ' ' && c <= '~') << CharsetNameTable[i];
    }
}

// Runs each test with none of the locale variables set, whatever the environment of the test
// program, and restores that environment afterwards.
class SystemHeaderCharsetTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : Names) {
            const char* value = std::getenv(name);
            // The value is copied because later setenv or unsetenv calls may invalidate the
            // pointer from getenv. An empty optional keeps "not set" apart from "set to an empty
            // string", so that TearDown can restore either.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        // saved_ was filled in the order of Names, so both share one index.
        for (std::size_t i = 0; i < std::size(Names); ++i) {
            if (saved_[i])
                setenv(Names[i], saved_[i]->c_str(), 1);
            else
                unsetenv(Names[i]);
        }
    }
    static constexpr const char* Names[] = {"LC_ALL", "LC_CTYPE", "LANG"};

private:
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(SystemHeaderCharsetTest, ChosenFromTheLocaleLanguage) {
    struct Case {
        const char* locale;
        const char* charset;
        TTransfer transfer;
        char encoding;
    };
    // The language decides, and for Chinese the region as well: CN and SG give GB2312, TW and HK
    // give Big5. The part after the dot does not override this, as zh_CN.UTF-8 still gives GB2312.
    // C and POSIX get ISO-8859-1 with 'Q', like German.
    const Case cases[] = {{"zh_CN.UTF-8", "GB2312", bit8, 'B'},
                          {"zh_SG", "GB2312", bit8, 'B'},
                          {"zh_TW.Big5", "Big5", bit8, 'B'},
                          {"zh_HK.UTF-8", "Big5", bit8, 'B'},
                          {"ja_JP.UTF-8", "ISO-2022-JP", iso2022jp, 'B'},
                          {"ko_KR.EUC-KR", "csEUCKR", bit8, 'B'},
                          {"ru_RU.KOI8-R", "KOI8-R", bit8, 'B'},
                          {"uk_UA.UTF-8", "windows-1251", bit8, 'B'},
                          {"de_DE.UTF-8@euro", "ISO-8859-1", bit8, 'Q'},
                          {"C.UTF-8", "ISO-8859-1", bit8, 'Q'},
                          {"POSIX", "ISO-8859-1", bit8, 'Q'}};
    for (const Case& c : cases) {
        // LANG counts here only because SetUp removed LC_ALL and LC_CTYPE, which would win over
        // it.
        setenv("LANG", c.locale, 1);
        const TRkHeaderCharsetSettings settings = SystemHeaderCharsetSettings();
        EXPECT_EQ(settings.CharSet, c.charset) << c.locale;
        EXPECT_EQ(settings.Transfer, c.transfer) << c.locale;
        EXPECT_EQ(settings.HeaderEncoding, c.encoding) << c.locale;
        EXPECT_EQ(SystemHeaderCharset(), c.charset);
    }
}

TEST_F(SystemHeaderCharsetTest, LocaleVariablesInOrderOfPrecedence) {
    EXPECT_EQ(SystemHeaderCharset(), "ISO-8859-1");
    // Each step sets a stronger variable and leaves the weaker ones in place, so a changed result
    // shows which one wins.
    setenv("LANG", "ja_JP", 1);
    EXPECT_EQ(SystemHeaderCharset(), "ISO-2022-JP");
    setenv("LC_CTYPE", "uk_UA", 1);
    EXPECT_EQ(SystemHeaderCharset(), "windows-1251");
    setenv("LC_ALL", "", 1);  // set but empty: not used
    EXPECT_EQ(SystemHeaderCharset(), "windows-1251");
    setenv("LC_ALL", "ru_RU", 1);
    EXPECT_EQ(SystemHeaderCharset(), "KOI8-R");
}

// Fed in pieces split at every position, the text converts as a whole.
TEST(CharsetConverter, CharactersSplitBetweenPieces) {
    // The samples mix character lengths: two, three and four bytes in UTF-8, two and four in
    // GB18030, and escape sequences in ISO-2022-JP that switch to two-byte characters and back.
    // Cuts therefore fall inside characters and inside escapes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"UTF-8", "h\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"GB18030", "\xD6\xD0\xCE\xC4\x81\x30\x81\x30"},
        {"ISO-2022-JP", "a\x1b$B\x46\x7c\x4b\x5c\x1b(Bb"},
        {"Big5", "\xA4\xA4\xA4\xE5"}};
    for (const auto& [charset, text] : cases) {
        const std::string whole = CharsetToUTF8(text, charset);
        // A replacement character in the reference would let two equally failed conversions
        // compare as equal.
        ASSERT_EQ(whole.find("\xEF\xBF\xBD"), std::string::npos) << charset;
        // The first and last cuts make one of the pieces empty, which must not disturb the state.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            TRkCharsetConverter converter(charset);
            std::string out;
            converter.Convert(text.substr(0, cut), out);
            converter.Convert(text.substr(cut), out);
            converter.Finish(out);
            EXPECT_EQ(out, whole) << charset << " cut at " << cut;
        }
    }
}

TEST(CharsetConverter, InvalidAndUnfinishedInput) {
    // The literal is broken after \xFF because a following b would be read as another hex digit of
    // the escape.
    EXPECT_EQ(CharsetToUTF8("a\xFF"
                            "b",
                            "UTF-8"),
              "a\uFFFDb");
    // The two bytes of an unfinished three-byte character give one replacement character, not one
    // for each byte.
    EXPECT_EQ(CharsetToUTF8("a\xE6\x97", "UTF-8"), "a\uFFFD");
    TRkCharsetConverter converter("UTF-8");
    std::string out;
    converter.Convert("\xE6", out);
    // Finish turns the pending byte into a replacement character. Without it, the "x" below would
    // meet an unfinished character.
    converter.Finish(out);
    converter.Convert("x", out);  // a new text after Finish starts clean
    EXPECT_EQ(out, "\uFFFDx");
}

// Converters are kept open and lent again: one that was left in the middle of a shifted text or
// an unfinished character comes back clean, also after others pushed it out of the cache.
TEST(CharsetConverter, ALentConverterStartsClean) {
    const std::vector<std::string> charsets = {
        "ISO-2022-JP", "UTF-8",        "KOI8-R",      "GB18030",    "Big5",
        "ISO-8859-2",  "windows-1251", "ISO-8859-15", "ISO-8859-7", "x-unknown"};
    for (int round = 0; round < 3; ++round) {
        for (const std::string& charset : charsets) {
            {
                // Goes out of scope without Finish, so the converter is given back while still
                // shifted or holding part of a character.
                TRkCharsetConverter abandoned(charset);
                std::string out;
                abandoned.Convert("\x1b$B\x46\x7c\xE6", out);  // shifted, then cut off
            }
            EXPECT_EQ(CharsetToUTF8("plain", charset), "plain") << charset << " round " << round;
        }
        // Both charsets were also left unfinished in the loop above, and here they must decode
        // bytes beyond ASCII, not just "plain".
        EXPECT_EQ(CharsetToUTF8("\xE6\x97\xA5", "UTF-8"), "\xE6\x97\xA5");
        EXPECT_EQ(CharsetToUTF8("\xF2\xEF\xE4", "KOI8-R"), "РОД");
    }
    // Two converters of one charset at once each convert on their own.
    TRkCharsetConverter first("ISO-2022-JP"), second("ISO-2022-JP");
    // Had the two shared a shift state, the "x" given to second would be taken as the first half
    // of a two-byte character after first's escape sequence.
    std::string a, b;
    first.Convert("\x1b$B\x46\x7c", a);
    second.Convert("x", b);
    first.Finish(a);
    second.Finish(b);
    EXPECT_EQ(a, "\xE6\x97\xA5");
    EXPECT_EQ(b, "x");
}

// Labels as senders spell them: case, "_" for "-", no separators at all, an "x-" prefix, and
// the aliases of the registry, resolved to a charset the system converts.
TEST(CharsetConverter, CommonSpellingsAndRegistryAliases) {
    const struct {
        const char* label;
        const char* bytes;
        const char* text;
    } cases[] = {
        {"koi8_r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
        {"KOI8_U", "\xA4", "є"},
        {"latin-1", "caf\xE9", "café"},
        {"cp-1250", "\x8A", "Š"},
        {"x-cp1250", "\x8A", "Š"},
        {"windows1252", "\x80", "€"},
        {"cswindows1252", "\x80", "€"},
        {"cswindows1251", "\xC0", "А"},
        {"iso8859_15", "\xA4", "€"},
        {"ISO_8859_2", "\xB1", "ą"},
        {"x-euc-jp", "\xC6\xFC\xCB\xDC", "日本"},
    };
    for (const auto& c : cases) {
        // Known() is checked apart from the text, since an unknown charset also gives output: the
        // bytes as they came.
        EXPECT_TRUE(TRkCharsetConverter(c.label).Known()) << c.label;
        EXPECT_EQ(CharsetToUTF8(c.bytes, c.label), c.text) << c.label;
    }
    // Text labelled GB2312 is read as its superset: GBK-only characters come out.
    EXPECT_EQ(CharsetToUTF8("\x81\x40", "gb2312"), "丂");
    EXPECT_EQ(CharsetToUTF8("\x81\x40", "GB_2312-80"), "丂");
}

TEST(CharsetConverter, UnknownOrUnsafeNamesKeepTheBytes) {
    // A path, a "//" suffix as iconv takes it, or a line break inside the name makes it unknown.
    // The space after "utf-8 " is merely trimmed, so that is the one name here that is known.
    for (const char* name :
         {"x-unknown", "", "../../../tmp/evil", "UTF-8//TRANSLIT", "utf-8 ", "a\nb"}) {
        TRkCharsetConverter converter(name);
        EXPECT_EQ(converter.Known(), std::string(name) == "utf-8 ") << name;
    }
    EXPECT_EQ(CharsetToUTF8("caf\xE9", "x-unknown"), "caf\xE9");
    // A language tag after '*', as RFC 2231 allows in encoded words, is cut off before the lookup.
    // Key also trims and lowercases, so " UTF-8*EN" becomes "utf-8".
    EXPECT_EQ(CharsetToUTF8("caf\xE9", "ISO-8859-15*fr"), "café");
    EXPECT_EQ(TRkCharsetConverter::Key(" UTF-8*EN"), "utf-8");
}

}  // namespace
}  // namespace rook
