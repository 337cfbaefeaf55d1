/*
 * Checks how a reply object keeps its code and text lines in step, and how it converts to and from
 * the lines sent on the wire. State goes in through SetCodeAndText, SetCode, SetCodeNumber, Assign
 * or FromWireLines and is read back through the accessors or ToWireLines. Each test builds its own
 * reply, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include "core/RkReplyRFC.h"

namespace rook {
namespace {

TStringList Lines(std::initializer_list<std::string> lines) { return TStringList(lines); }

TEST(RkReply, ChangingTheCodeEmptiesTheTextKeepingItDoesNot) {
    TRkReplyRFC reply;
    reply.SetCodeAndText(250, "ok\r\nmore");
    // Setting the code already held keeps both lines; only the change to 251 clears them.
    reply.SetCode("250");
    EXPECT_EQ(reply.Text().Count(), 2);
    reply.SetCode("251");
    EXPECT_EQ(reply.Code(), "251");
    EXPECT_TRUE(reply.Text().Empty());
}

TEST(RkReply, InvalidCodeIsRefusedAndChangesNothing) {
    TRkReplyRFC reply;
    reply.SetCodeAndText(250, "ok");
    try {
        reply.SetCode("99");
        FAIL() << "no exception";
    } catch (const ERkException& e) {
        EXPECT_STREQ(e.what(), "Reply Code is not valid: 99");
    }
    EXPECT_EQ(reply.Code(), "250");
    // ASSERT ends the test on a wrong count, so the index below can't run past the end.
    ASSERT_EQ(reply.Text().Count(), 1);
    EXPECT_EQ(reply.Text()[0], "ok");
}

TEST(RkReply, SetCodeAndTextSplitsAtEveryKindOfLineEnd) {
    TRkReplyRFC reply;
    // The pair \r\n counts as one break, so four lines come out with no empty one between a and b.
    reply.SetCodeAndText("220", "a\r\nb\nc\rd");
    EXPECT_EQ(reply.Text().Lines(), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(reply.DisplayName(), "220 a");
}

TEST(RkReplyRFC, MultiLineReplyRoundTrips) {
    const TStringList wire = Lines({"250-first", "250-second", "250 last"});
    TRkReplyRFC reply;
    // The character after the code decides: a hyphen announces more lines, a space ends the reply.
    EXPECT_FALSE(reply.IsLastLine(wire[0]));
    EXPECT_FALSE(reply.IsLastLine(wire[1]));
    EXPECT_TRUE(reply.IsLastLine(wire[2]));
    reply.FromWireLines(wire);
    EXPECT_EQ(reply.Code(), "250");
    EXPECT_EQ(reply.Text().Lines(), (std::vector<std::string>{"first", "second", "last"}));
    EXPECT_EQ(reply.ToWireLines().Lines(), wire.Lines());
}

TEST(RkReplyRFC, ParsesShortAndCodeOnlyLines) {
    TRkReplyRFC reply;
    reply.FromWireLines(Lines({"250"}));
    EXPECT_EQ(reply.Code(), "250");
    EXPECT_EQ(reply.Text().Lines(), (std::vector<std::string>{""}));
    // A line too short to hold a full code still ends the reply.
    EXPECT_TRUE(reply.IsLastLine("25"));
    // A bare "250" gives one empty text line, so writing it back adds the separator space.
    EXPECT_EQ(reply.ToWireLines().Lines(), (std::vector<std::string>{"250 "}));
    reply.FromWireLines(TStringList());
    EXPECT_FALSE(reply.HasReply());
}

TEST(RkReplyRFC, LineWithoutNumericCodeRaises) {
    TRkReplyRFC reply;
    reply.SetCodeAndText(250, "ok");
    try {
        reply.FromWireLines(Lines({"abc def"}));
        FAIL() << "no exception";
    } catch (const ERkException& e) {
        EXPECT_STREQ(e.what(), "Reply Code is not valid: abc");
    }
}

TEST(RkReplyRFC, ValidCodes) {
    const TRkReplyRFC reply;
    // Empty and blank codes pass; "099" fails although it has three digits, as do signs and the $
    // prefix.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"100", true},   {"999", true},  {"", true},     {"   ", true},   {"099", false},
        {"1000", false}, {"abc", false}, {"$FF", false}, {"-250", false}, {"+OK", false},
    };
    for (const auto& [code, valid] : cases) EXPECT_EQ(reply.IsValidCode(code), valid) << code;
}

TEST(RkReplyRFC, RaiseAsErrorCarriesNumericCodeAndText) {
    TRkReplyRFC reply;
    reply.SetCodeAndText(550, "no such user\r\nsorry");
    try {
        reply.RaiseAsError();
    } catch (const ERkReplyRFCError& e) {
        EXPECT_EQ(e.ReplyCode(), 550);
        // Every text line ends in \r\n in the message, the last one included.
        EXPECT_STREQ(e.what(), "no such user\r\nsorry\r\n");
    }
}

TEST(RkReplyRFC, CopyGivesCodeAndTextAndRefusesOtherClasses) {
    TRkReplyRFC source;
    source.SetCodeAndText(250, "ok");
    TRkReplyRFC copy;
    copy.Assign(source);
    EXPECT_EQ(copy.Code(), "250");
    EXPECT_EQ(copy.Text().Lines(), (std::vector<std::string>{"ok"}));

    TStringList other;
    EXPECT_THROW(source.CopyTo(other), EConvertError);
}

TEST(RkReplyRFC, CodeNumberOfTextCodeIsZero) {
    TRkReplyRFC reply;
    EXPECT_EQ(reply.CodeNumber(), 0);
    reply.SetCodeNumber(421);
    EXPECT_EQ(reply.Code(), "421");
    EXPECT_EQ(reply.CodeNumber(), 421);
}

}  // namespace
}  // namespace rook
