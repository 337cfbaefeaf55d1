#include "message/RkHeaderList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rook {
namespace {

TRkHeaderList Headers(std::initializer_list<std::string> lines) {
    TRkHeaderList list;
    for (const auto& line : lines) list.Add(line);
    return list;
}

TEST(HeaderList, ReadsValuesByNameIgnoringCaseAndUnfolds) {
    const TRkHeaderList list = Headers({
        "Received: first",
        "Content-Type: text/plain",
        "Subject: a",
        " b",
        "\tc  ",
        "To: first@x",
        "To: second@x",
        "X-Empty:",
        "Spaced : invisible",
        "no colon here",
        "X-Tab:\tvalue\t",
        "Received: second",
    });
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"content-type", "text/plain"},
        {"CONTENT-TYPE", "text/plain"},
        {"Subject", "a b c"},
        {"To", "first@x"},
        {"Received", "first"},
        {"X-Empty", ""},
        {"Spaced", ""},
        {"Spaced ", "invisible"},
        {"X-Tab", "value"},
        {"Absent", ""},
        {"b", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(list.HeaderValue(c.name), c.value) << c.name;

    EXPECT_EQ(list.IndexOfHeader("To"), 5);
    EXPECT_EQ(list.IndexOfHeader("spaced"), -1);
    EXPECT_EQ(list.NameOfLine(1), "CONTENT-TYPE");
    EXPECT_EQ(list.NameOfLine(8), "SPACED ");
    EXPECT_EQ(list.NameOfLine(9), "");
    EXPECT_EQ(list.ValueOfLine(-1), "");
    EXPECT_EQ(list.ValueOfLine(list.Count()), "");
}

// A folded header read line by line: the header's line gives the whole value, each
// continuation line only its own piece, and no line has the empty name.
TEST(HeaderList, ContinuationLinesGiveTheirOwnPiece) {
    const TRkHeaderList list = Headers({"X-Long: a", " b: x", "\tc ", "no separator", " d"});
    const char* values[] = {"a b: x c", "b: x", "c", "o separator d", "d"};
    for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.ValueOfLine(i), values[i]) << i;
    EXPECT_EQ(list.IndexOfHeader(""), -1);
    EXPECT_EQ(list.HeaderValue(""), "");
    EXPECT_EQ(list.IndexOfHeader(" b"), -1) << "a continuation line is no header";
}

TEST(HeaderList, SettingsChangeHowLinesAreRead) {
    TRkHeaderList list = Headers({"Subject: a", " b", "Name=Value = x"});
    list.SetUnfoldOnRead(false);
    EXPECT_EQ(list.HeaderValue("Subject"), "a");

    list.SetMatchCase(true);
    EXPECT_EQ(list.NameOfLine(0), "Subject");
    EXPECT_EQ(list.IndexOfHeader("SUBJECT"), 0);

    list.SetHeaderSeparator("=");
    EXPECT_EQ(list.HeaderValue("Name"), "Value = x");
    list.SetHeaderValue("Other", "y");
    EXPECT_EQ(list[list.Count() - 1], "Other=y");

    // A separator with letters in it is found ignoring their case, unless MatchCase.
    TRkHeaderList lettered = Headers({"NameSEPvalue"});
    lettered.SetHeaderSeparator("sep");
    EXPECT_EQ(lettered.NameOfLine(0), "NAME");
    lettered.SetMatchCase(true);
    EXPECT_EQ(lettered.NameOfLine(0), "");
}

TEST(HeaderList, SetHeaderValueReplacesInPlaceAppendsAndRemoves) {
    TRkHeaderList list = Headers({"From: a@b", "Subject: old", " continued", "\tmore", "To: c@d"});

    list.SetHeaderValue("SUBJECT", "new");
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"From: a@b", "SUBJECT: new", "To: c@d"}));

    list.SetHeaderValue("X-New", "v");
    EXPECT_EQ(list[3], "X-New: v");

    list.SetHeaderValue("From", "");
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"SUBJECT: new", "To: c@d", "X-New: v"}));

    list.SetHeaderValue("Absent", "");
    EXPECT_EQ(list.Count(), 3);

    TRkHeaderList folded = Headers({"Subject: a", " b", "", " not a continuation"});
    folded.SetHeaderValue("Subject", "");
    EXPECT_EQ(folded.Lines(), (std::vector<std::string>{"", " not a continuation"}));

    TRkHeaderList plain = Headers({"Subject: a", " b"});
    plain.SetFoldOnWrite(false);
    plain.SetHeaderValue("Subject", std::string(100, 'x') + " y");
    EXPECT_EQ(plain.Count(), 2);
    EXPECT_EQ(plain[1], " b");
}

TEST(HeaderList, FoldsLongValuesAndReadsThemBack) {
    std::string words;
    for (int i = 0; i < 40; ++i) words += (i ? " " : "") + std::string("word") + std::to_string(i);
    ASSERT_GT(words.size(), 200u);

    TRkHeaderList list = Headers({"From: a@b", "X-Long: old", " old continuation", "To: c@d"});
    list.SetHeaderValue("X-Long", words);

    ASSERT_GT(list.Count(), 4);
    EXPECT_EQ(list[0], "From: a@b");
    EXPECT_EQ(list[list.Count() - 1], "To: c@d");
    EXPECT_EQ(list[1].rfind("X-Long: word0 ", 0), 0u);
    for (int i = 1; i < list.Count() - 1; ++i) {
        EXPECT_LE(list[i].size(), 78u) << list[i];
        EXPECT_NE(list[i].back(), ' ') << "pieces lose trailing blanks";
        if (i > 1) {
            EXPECT_EQ(list[i][0], ' ') << list[i];
        }
    }
    EXPECT_EQ(list.HeaderValue("X-Long"), words);
}

TEST(HeaderList, FoldingKeepsQuotedTextAndUnbreakableWordsWhole) {
    TRkHeaderList list;
    list.SetFoldWidth(20);
    const std::string quoted = "\"Doe, John and a long quoted name\" <j@x>, b@y";
    const TStringList pieces = list.FoldText("To: " + quoted);
    EXPECT_EQ(pieces.Lines(), (std::vector<std::string>{"To: \"Doe, John and a long quoted name\"",
                                                        " <j@x>, b@y"}));

    const std::string word(50, 'z');
    EXPECT_EQ(list.FoldText("X: " + word).Lines(), (std::vector<std::string>{"X:", " " + word}));

    list.SetHeaderValue("To", quoted);
    EXPECT_EQ(list.HeaderValue("To"), quoted);
}

}  // namespace
}  // namespace rook
