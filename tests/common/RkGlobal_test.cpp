#include "common/RkGlobal.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace rook {
namespace {

struct CutCase {
    std::string input, delimiter;
    bool caseSensitive;
    std::string token, rest;
};

TEST(CutToken, CutsAtDelimiterAndKeepsCase) {
    const CutCase cases[] = {
        {"USER name", " ", true, "USER", "name"},
        {"name", " ", true, "name", ""},
        {"multipart/mixed; boundary=XyZ", "BOUNDARY=", false, "multipart/mixed; ", "XyZ"},
        {"a; BOUNDARY=1", "boundary=", true, "a; BOUNDARY=1", ""},
        {std::string("ab\0cd", 5), std::string(1, '\0'), false, "ab", "cd"},
        {"", ",", true, "", ""},
    };
    for (const auto& c : cases) {
        std::string input = c.input;
        EXPECT_EQ(CutToken(input, c.delimiter, true, c.caseSensitive), c.token) << c.input;
        EXPECT_EQ(input, c.rest) << c.input;
    }
    std::string kept = "a:b";
    EXPECT_EQ(CutToken(kept, ":", false), "a");
    EXPECT_EQ(kept, "a:b");
}

TEST(TextSearch, PositionsAreOneBased) {
    EXPECT_EQ(TextPos("b", "abc"), 2);
    EXPECT_EQ(TextPos("x", "abc"), 0);
    EXPECT_EQ(PosFrom("a", "abca", 2), 4);
    EXPECT_EQ(PosFrom("a", "abca", 0), 1);
    EXPECT_EQ(PosFrom("ca", "abca", 4), 0);  // fewer characters left than the substring
    EXPECT_EQ(PosFrom("", "abc", 1), 0);
    EXPECT_EQ(IndexOfText("B", {"a", "b"}), 1);
    EXPECT_EQ(IndexOfText("B", {"a", "b"}, true), -1);
    EXPECT_TRUE(StartsWithText("Content-Type: x", "content-type"));
    EXPECT_FALSE(StartsWithText("Con", "content"));
}

TEST(CharTests, RaiseOnPositionBelowOne) {
    EXPECT_TRUE(CharIsInSet("abc", 2, "xb"));
    EXPECT_FALSE(CharIsInSet("abc", 4, "abc"));
    EXPECT_TRUE(CharIsInEOF("a\r", 2));
    EXPECT_FALSE(CharIsInEOF("a", 5));
    try {
        CharIsInSet("abc", 0, "a");
        FAIL();
    } catch (const ERkException& e) {
        EXPECT_STREQ(e.what(), "Invalid ACharPos in CharIsInSet.");
    }
    try {
        CharIsInEOF("abc", 0);
        FAIL();
    } catch (const ERkException& e) {
        EXPECT_STREQ(e.what(), "Invalid ACharPos in CharIsInEOF.");
    }
}

TEST(DigitTests, EmptyTextPassesAndNumbersFollowIntegerSyntax) {
    EXPECT_TRUE(IsHexText(""));
    EXPECT_TRUE(IsOctalText(""));
    EXPECT_TRUE(IsHexText("09afAF"));
    EXPECT_FALSE(IsHexText("0g"));
    EXPECT_FALSE(IsOctalText("8"));
    EXPECT_TRUE(IsNumericText("-9223372036854775808"));
    EXPECT_FALSE(IsNumericText("9223372036854775808"));
    EXPECT_TRUE(IsNumericText("$7F"));
    EXPECT_FALSE(IsNumericText("12a"));
}

TEST(BytesToText, BoundsAndLengths) {
    const TRkByteArray four{'a', 'b', 'c', 'd'};
    EXPECT_EQ(BytesToText(TRkByteArray{}, 0, 5), "");
    EXPECT_EQ(BytesToText(four, 1, 100), "bcd");
    EXPECT_EQ(BytesToText(four, 1, 0), "");
    EXPECT_EQ(BytesToText(four), "abcd");
    const TRkByteArray three{'a', 'b', 'c'};
    try {
        BytesToText(three, 3, 1);
        FAIL();
    } catch (const ERkRangeException& e) {
        EXPECT_STREQ(e.what(), "Index out of bounds.");
    }
    EXPECT_THROW(BytesToText(TRkByteArray{}, 1, 1), ERkRangeException);
}

TEST(ByteArrays, LittleEndianRoundTrip) {
    TRkByteArray b = UInt32ToBytes(0x01020304);
    EXPECT_EQ(b, (TRkByteArray{4, 3, 2, 1}));
    EXPECT_EQ(UInt32At(b, 0), 0x01020304u);
    StoreUInt16(0xBEEF, b, 1);
    EXPECT_EQ(UInt16At(b, 1), 0xBEEF);
    EXPECT_EQ(Int64At(Int64ToBytes(-2), 0), -2);
    TRkByteArray dest(4, 0);
    CopyBytes(TRkByteArray{9, 8}, 0, dest, 2, 2);
    EXPECT_EQ(dest, (TRkByteArray{0, 0, 9, 8}));
    try {
        TextToBytes("x", TRkTextEncoding::None);
        FAIL();
    } catch (const ERkException& e) {
        EXPECT_STREQ(e.what(), "No encoding specified.");
    }
}

TEST(WordsToHex, BytesInMemoryOrder) {
    const std::uint32_t words[2] = {0x67452301, 0x0000ABCD};
    EXPECT_EQ(WordsToHex(words, 1), "01234567CDAB0000");
}

struct LineEndCase {
    std::string bytes;
    std::int64_t textLength, consumed;
    bool found;
};

TEST(FindLineEnd, AllTerminators) {
    const LineEndCase cases[] = {
        {"ab\r", 2, 3, true},   {"ab\r\ncd", 2, 4, true}, {"abc", 3, 3, false},
        {"ab\ncd", 2, 3, true}, {"a\rb", 1, 2, true},     {"\n", 0, 1, true},
    };
    for (const auto& c : cases) {
        std::int64_t length = static_cast<std::int64_t>(c.bytes.size());
        bool found = false;
        EXPECT_EQ(FindLineEnd(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), length, found),
                  c.textLength)
            << c.bytes;
        EXPECT_EQ(length, c.consumed) << c.bytes;
        EXPECT_EQ(found, c.found) << c.bytes;
    }
}

TEST(ReadLineFromStream, CutsAtMaximumAndRaisesAtEnd) {
    TMemoryStream s;
    StreamWriteText(s, "abcdef\r\nxy\nlast");
    s.SetPosition(0);
    EXPECT_EQ(ReadLineFromStream(s, 3), "abc");
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(ReadLineFromStream(s), "def");
    EXPECT_EQ(ReadLineFromStream(s), "xy");
    EXPECT_EQ(ReadLineFromStream(s), "last");
    EXPECT_EQ(ReadLineFromStream(s, -1, false), "");
    try {
        ReadLineFromStream(s);
        FAIL();
    } catch (const ERkEndOfStream& e) {
        EXPECT_STREQ(e.what(), "End of stream: Class TMemoryStream at 15");
    }
}

TEST(ReadLineFromStream, LineLongerThanOneBlock) {
    TMemoryStream s;
    const std::string longLine(5000, 'x');
    StreamWriteText(s, longLine + "\r\nnext\r\n");
    s.SetPosition(0);
    EXPECT_EQ(ReadLineFromStream(s), longLine);
    EXPECT_EQ(ReadLineFromStream(s), "next");
}

TEST(StreamHelpers, ReadAndWriteCounts) {
    TMemoryStream s;
    StreamWriteBytes(s, TRkByteArray{1, 2, 3, 4}, 2);
    EXPECT_EQ(s.Size(), 2);
    StreamWriteBytes(s, TRkByteArray{5, 6}, -1);
    s.SetPosition(1);
    TRkByteArray bytes{9};
    EXPECT_EQ(StreamReadBytes(s, bytes, 1, -1), 3);
    EXPECT_EQ(bytes, (TRkByteArray{9, 2, 5, 6}));
    EXPECT_EQ(StreamReadBytes(s, bytes, 0, 0), 0);
    s.SetPosition(0);
    std::uint8_t b = 0;
    EXPECT_EQ(StreamReadByte(s, b), 1);
    EXPECT_EQ(b, 1);
    s.SetPosition(4);
    EXPECT_EQ(StreamReadByte(s, b), 0);
    s.SetPosition(2);
    EXPECT_EQ(StreamReadText(s, 10), std::string("\5\6"));
}

struct IPv6Case {
    const char* text;
    const char* canonical;
};

TEST(CanonicalIPv6Text, Table) {
    const IPv6Case cases[] = {
        {"::1", "0:0:0:0:0:0:0:1"},
        {"FE80::0202:B3FF:FE1E:8329", "FE80:0:0:0:202:B3FF:FE1E:8329"},
        {"::FFFF:1.2.3.4", "0:0:0:0:0:FFFF:0102:0304"},
        {"1::", "1:0:0:0:0:0:0:0"},
        {"fe80::a", "FE80:0:0:0:0:0:0:A"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1::2::3", ""},
        {"12345::1", ""},
        {"1:2", ""},
        {"1.2.3.4", ""},
        {"", ""},
        {"1:2:3:4:5:6:7:8:9", ""},
        {"::1.2.3", ""},
        {"::1.2.3.256", ""},
        {"::g", ""},
        {"1.2::3.4.5", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CanonicalIPv6Text(c.text), c.canonical) << c.text;
}

TEST(ParseIPv6Words, WordsOrError) {
    std::uint16_t words[8];
    ParseIPv6Words("::FFFF:1.2.3.4", words);
    const std::uint16_t expected[8] = {0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(words[i], expected[i]) << i;
    try {
        ParseIPv6Words("1::2::3", words);
        FAIL();
    } catch (const ERkInvalidIPv6Address& e) {
        EXPECT_STREQ(e.what(), "1::2::3 is not a valid IPv6 address");
    }
}

TEST(TickDelta, WrapsOneShortOfModular) {
    EXPECT_EQ(TickDelta(4294967290u, 5), 10u);
    EXPECT_EQ(TickDelta(5, 5), 0u);
    EXPECT_EQ(TickDelta(5, 105), 100u);
    const std::uint32_t before = TickCount();
    SleepMilliseconds(20);
    EXPECT_GE(TickDelta(before, TickCount()), 19u);
}

TEST(RaisingShortcuts, RaiseTheClassTheyAreCalledOn) {
    EXPECT_THROW(ERkRangeException::RaiseError("x"), ERkRangeException);
    EXPECT_NO_THROW(ERkException::RaiseIfTrue(false, "x"));
    EXPECT_THROW(ERkException::RaiseIfFalse(false, "x"), ERkException);
    int value = 0;
    EXPECT_THROW(ERkEndOfStream::RaiseIfAssigned(&value, "x"), ERkEndOfStream);
    EXPECT_THROW(ERkException::RaiseIfUnassigned(static_cast<int*>(nullptr), "x"), ERkException);
    EXPECT_NO_THROW(ERkException::RaiseIfOutOfRange(5, 1, 5, "x"));
    try {
        ERkConnClosedGracefully::RaiseIfOutOfRange(6, 1, 5, "Connection Closed Gracefully.");
        FAIL();
    } catch (const ERkSilentException& e) {
        EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
    }
}

TEST(Threads, IdentifierAndName) {
    EXPECT_NE(ThisThreadId(), 0u);
    std::thread t([] {
        NameThisThread("a-rather-long-thread-name");
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ(name, "a-rather-long-t");
    });
    t.join();
}

}  // namespace
}  // namespace rook
