#include <gtest/gtest.h>

#include "core/RkReplyRFC.h"
#include "pop3/RkReplyPOP3.h"

namespace rook {
namespace {

TStringList ListOf(const std::vector<std::string>& lines) {
    TStringList list;
    for (const auto& line : lines) list.Add(line);
    return list;
}

struct ParseCase {
    std::vector<std::string> wire;
    std::string code;
    std::vector<std::string> text;
    std::string enhanced;  // after parsing into a reply whose EnhancedCode was "[AUTH]"
};

TEST(RkReplyPOP3, ParsesWireLines) {
    const std::vector<ParseCase> cases = {
        {{"+OK 2 320"}, "+OK", {"2 320"}, "[AUTH]"},
        {{"+ok hello"}, "+OK", {"hello"}, "[AUTH]"},
        {{"+OK"}, "+OK", {""}, "[AUTH]"},
        {{"+ dGVzdA=="}, "+", {"dGVzdA=="}, "[AUTH]"},
        {{"GARBAGE"}, "-ERR", {""}, "[AUTH]"},
        {{"GARBAGE text"}, "-ERR", {"text"}, "[AUTH]"},
        {{"-ERR"}, "-ERR", {""}, ""},
        {{"-err bad"}, "-ERR", {"bad"}, "[AUTH]"},
        {{"-ERR [SYS/TEMP] try later"}, "-ERR", {"try later"}, "[SYS/TEMP]"},
        {{"-ERR [LOGIN-DELAY] wait"}, "-ERR", {"wait"}, "[LOGIN-DELAY]"},
        {{"-ERR [sys/temp/disk] full"}, "-ERR", {"full"}, "[sys/temp/disk]"},
        {{"-ERR [FOO] x"}, "-ERR", {"[FOO] x"}, "[AUTH]"},
        {{"-ERR [IN-USE]"}, "-ERR", {""}, "[IN-USE]"},
        {{"-ERR  two blanks"}, "-ERR", {"two blanks"}, ""},
        {{"+OK [IN-USE] x"}, "+OK", {"[IN-USE] x"}, "[AUTH]"},
        {{"+OK-first", "+OK last"}, "+OK", {"first", "last"}, "[AUTH]"},
        // An unknown first line with a known code later: the code stays empty.
        {{"HELLO-there", "+OK then"}, "", {"there", "then"}, "[AUTH]"},
    };
    for (const auto& c : cases) {
        TRkReplyPOP3 reply;
        reply.SetEnhancedCode("AUTH");
        reply.FromWireLines(ListOf(c.wire));
        EXPECT_EQ(reply.Code(), c.code) << c.wire[0];
        EXPECT_EQ(reply.Text().Lines(), c.text) << c.wire[0];
        EXPECT_EQ(reply.EnhancedCode(), c.enhanced) << c.wire[0];
    }
}

TEST(RkReplyPOP3, NewReplyIsOkWithoutText) {
    TRkReplyPOP3 reply;
    EXPECT_EQ(reply.Code(), "+OK");
    EXPECT_TRUE(reply.Text().Empty());
    EXPECT_EQ(reply.CodeNumber(), 0);
    reply.FromWireLines(TStringList());
    EXPECT_EQ(reply.Code(), "");
}

TEST(RkReplyPOP3, LastLineAndCodeEnd) {
    const std::vector<std::tuple<std::string, bool, int, int>> cases = {
        // line, last line, code end position, code index
        {"+OK-abc", false, 4, 0},
        {"-ERR-x", false, 5, 1},
        {"+OK", true, 4, 0},
        {"-ERR", true, 5, 1},
        {"", true, 1, -1},
        {"-ERR [IN-USE] locked", true, 5, 1},
        {"+ challenge", true, 2, 2},
        {"+OKAY fine", true, 6, -1},
        {"-", true, 2, -1},
        {"--ERR", true, 2, -1},
        {"-\x16\x03-\x01", true, 4, -1},
    };
    const TRkReplyPOP3 reply;
    for (const auto& [line, last, end, index] : cases) {
        EXPECT_EQ(reply.IsLastLine(line), last) << line;
        EXPECT_EQ(CodeEndPosition(line), end) << line;
        EXPECT_EQ(CodeIndexOf(line), index) << line;
    }
}

TEST(RkReplyPOP3, ValidCodes) {
    const TRkReplyPOP3 reply;
    for (const char* code : {"+OK", "+ok", "-ERR", "-err", "+", "", "  "})
        EXPECT_TRUE(reply.IsValidCode(code)) << code;
    // The whole text is the code: a reply line is not.
    for (const char* code : {"OK", "ERR", "250", "+OKAY", "*", "+OK extra", "-ERR-x", "+OK "})
        EXPECT_FALSE(reply.IsValidCode(code)) << code;
}

TEST(RkReplyPOP3, EnhancedCodeValidation) {
    const std::vector<std::tuple<std::string, bool, bool>> cases = {
        // text, strict, loose
        {"", true, true},
        {"  ", true, true},
        {"[AUTH]", true, true},
        {"[auth]", false, true},
        {"[SYS/TEMP/DISK]", false, true},
        {"[SYS/PERMX]", false, true},
        {"[FOO]", false, false},
        {"AUTH", false, false},
        {"[AUTH", false, false},
        {"[]", false, false},
        {"[", false, false},
    };
    for (const auto& [text, strict, loose] : cases) {
        EXPECT_EQ(IsValidEnhancedCode(text, true), strict) << text;
        EXPECT_EQ(IsValidEnhancedCode(text, false), loose) << text;
    }
}

TEST(RkReplyPOP3, SettingEnhancedCodeNormalisesOrRaises) {
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"[SYS/PERM]", "[SYS/PERM]"},
        {"sys/perm", "[SYS/PERM]"},
        {"in-use", "[IN-USE]"},
        {"[auth", "[AUTH]"},
        {"", ""},
    };
    for (const auto& [value, expected] : stored) {
        TRkReplyPOP3 reply;
        reply.SetEnhancedCode(value);
        EXPECT_EQ(reply.EnhancedCode(), expected) << value;
    }
    for (const std::string value : {"busy", "[SYS/PERMX]", "[]"}) {
        TRkReplyPOP3 reply;
        reply.SetEnhancedCode("AUTH");
        try {
            reply.SetEnhancedCode(value);
            ADD_FAILURE() << "no exception for " << value;
        } catch (const ERkPOP3ReplyInvalidEnhancedCode& e) {
            EXPECT_EQ(e.what(), "Invalid Enhanced Code: " + value);
        }
        EXPECT_EQ(reply.EnhancedCode(), "[AUTH]");
    }
}

TEST(RkReplyPOP3, ClearReplyKeepsEnhancedCode) {
    TRkReplyPOP3 reply;
    reply.FromWireLines(TStringList{"-ERR [IN-USE] locked"});
    reply.ClearReply();
    EXPECT_EQ(reply.Code(), "");
    EXPECT_EQ(reply.EnhancedCode(), "[IN-USE]");
    reply.FromWireLines(TStringList{"-ERR invalid password"});
    EXPECT_EQ(reply.EnhancedCode(), "[IN-USE]");
}

TEST(RkReplyPOP3, ToWireLines) {
    TRkReplyPOP3 reply;
    EXPECT_EQ(reply.ToWireLines().Lines(), (std::vector<std::string>{"+OK"}));

    reply.SetCode("-ERR");
    reply.SetEnhancedCode("AUTH");
    reply.SetText(TStringList{"a", "b"});
    EXPECT_EQ(reply.ToWireLines().Lines(),
              (std::vector<std::string>{"-ERR-[AUTH] a", "-ERR [AUTH] b"}));

    reply.SetCode("+OK");
    reply.SetText(TStringList{"x"});
    EXPECT_EQ(reply.ToWireLines().Lines(), (std::vector<std::string>{"+OK x"}));

    reply.SetCode("");
    reply.SetText(TStringList{"bare"});
    EXPECT_EQ(reply.ToWireLines().Lines(), (std::vector<std::string>{"bare"}));
}

TEST(RkReplyPOP3, RaiseAsErrorCarriesCodeAndServerText) {
    TRkReplyPOP3 reply;
    reply.FromWireLines(TStringList{"-ERR invalid password"});
    try {
        reply.RaiseAsError();
    } catch (const ERkReplyPOP3Error& e) {
        EXPECT_EQ(e.ReplyCode(), "-ERR");
        EXPECT_STREQ(e.what(), "invalid password\r\n");
    }
}

TEST(RkReplyPOP3, CopyKeepsEnhancedCode) {
    TRkReplyPOP3 source;
    source.FromWireLines(TStringList{"-ERR [IN-USE] locked"});
    TRkReplyPOP3 copy;
    copy.Assign(source);
    EXPECT_EQ(copy.Code(), "-ERR");
    EXPECT_EQ(copy.EnhancedCode(), "[IN-USE]");
    EXPECT_EQ(copy.Text().Lines(), (std::vector<std::string>{"locked"}));

    // Into a reply of another protocol: the code must suit the destination.
    TRkReplyRFC rfc;
    EXPECT_THROW(source.CopyTo(rfc), ERkException);
}

}  // namespace
}  // namespace rook
