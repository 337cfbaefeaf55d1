#include "core/RkBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace rook {
namespace {

TEST(TRkBuffer, AppendSearchAndTakeLines) {
    TRkBuffer b;
    b.Append(std::string_view("abc"));
    EXPECT_EQ(b.IndexOfPattern("\n"), -1);
    b.Append(std::string_view("\nde"));
    EXPECT_EQ(b.IndexOfPattern("\n", 0), 3);
    EXPECT_EQ(b.IndexOfPattern("\r\n", 0), -1);
    EXPECT_EQ(b.IndexOfPattern("de", 1), 4);
    EXPECT_EQ(b.TakeText(4), "abc\n");
    EXPECT_EQ(b.UnreadSize(), 2);
    EXPECT_EQ(b.TakeText(-1), "de");
    EXPECT_EQ(b.Capacity(), 0);  // an emptied buffer gives its storage back
}

TEST(TRkBuffer, FailedTakeAndSearchChangeNothing) {
    TRkBuffer b;
    EXPECT_EQ(b.IndexOfPattern("x", 99), -1);  // empty: no checks
    b.Append(std::string_view("abcd"));
    try {
        b.TakeText(5);
        FAIL();
    } catch (const ERkNotEnoughDataInBuffer& e) {
        EXPECT_STREQ(e.what(), "Not enough data in buffer. (5/4)");
    }
    EXPECT_EQ(b.UnreadSize(), 4);
    try {
        b.IndexOfPattern("a", 4);
        FAIL();
    } catch (const ERkException& e) {
        EXPECT_STREQ(e.what(), "Buffer start position is invalid.");
    }
    try {
        b.IndexOfPattern("", 0);
        FAIL();
    } catch (const ERkException& e) {
        EXPECT_STREQ(e.what(), "Buffer terminator must be specified.");
    }
    EXPECT_EQ(b.TakeText(0), "");
    EXPECT_EQ(b.TakeText(-1), "abcd");
}

TEST(TRkBuffer, AdoptsFirstBlockAndCompactsPastTheSlack) {
    TRkBuffer b;
    TRkByteArray block(5000);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
    const std::uint8_t* storage = block.data();
    b.Append(std::move(block));
    EXPECT_EQ(b.Capacity(), 5000);
    EXPECT_EQ(b.Peek(), storage);  // adopted, not copied
    for (int i = 0; i < 2048; ++i) b.Discard(1);
    EXPECT_EQ(b.Head(), 2048);
    EXPECT_EQ(b.Peek(), storage + 2048);
    b.Discard(1);
    EXPECT_EQ(b.Head(), 0);
    EXPECT_EQ(b.UnreadSize(), 2951);
    EXPECT_EQ(b.Capacity(), 4999);
    EXPECT_EQ(b.PeekByte(0), static_cast<std::uint8_t>(2049));
}

TEST(TRkBuffer, GrowsWithSlackAndKeepsOrder) {
    TRkBuffer b;
    b.Append(std::string_view("0123456789"));
    b.Discard(3);
    b.Append(std::string_view("ab"));  // compacts, then fits in the free room
    EXPECT_EQ(b.Capacity(), 10);
    EXPECT_EQ(b.Head(), 0);
    b.Append(std::string_view("XYZ"));
    EXPECT_EQ(b.Capacity(), 9 + 3 + 2048);
    EXPECT_EQ(b.TakeText(-1), "3456789abXYZ");
}

TEST(TRkBuffer, AnEmptiedBufferReceivesIntoItsLastBlockAgain) {
    TRkBuffer b;
    std::uint8_t* room = b.TailRoom(100);
    const std::string_view line = "line\n";
    std::copy(line.begin(), line.end(), room);
    b.CommitTail(5);
    EXPECT_EQ(b.Capacity(), 100 + 2048);
    EXPECT_EQ(b.TakeText(-1), "line\n");
    EXPECT_EQ(b.Capacity(), 0);  // still given back as far as the buffer's size goes
    // Would take the block had it gone back to the heap.
    const std::vector<std::uint8_t> meanwhile(100 + 2048, 1);
    EXPECT_EQ(b.TailRoom(100), room);
    b.CommitTail(0);
    // A block appended to the emptied buffer is its whole storage, whatever block it
    // landed in, and the stale bytes behind it are not data.
    b.Append(std::string_view("ab"));
    EXPECT_EQ(b.Capacity(), 2);
    EXPECT_EQ(b.UnreadSize(), 2);
    b.Append(std::string_view("c"));
    EXPECT_EQ(b.Capacity(), 3 + 2048);
    EXPECT_EQ(b.TakeText(-1), "abc");
}

TEST(TRkBuffer, DiscardNotifiesTheCountAskedFor) {
    std::vector<std::int64_t> removed;
    TRkBuffer b([&](TRkBuffer&, std::int64_t n) { removed.push_back(n); });
    b.Append(std::string_view("abcd"));
    b.Discard(10);
    EXPECT_EQ(b.UnreadSize(), 0);
    b.Append(std::string_view("xyz"));
    b.TakeText(2);
    EXPECT_EQ(removed, (std::vector<std::int64_t>{10, 2}));
}

TEST(TRkBuffer, TakeBytesIntoArrays) {
    TRkBuffer b;
    b.Append(std::string_view("hello"));
    TRkByteArray five{'1', '2', '3', '4', '5'};
    b.TakeBytes(five, 2, false);
    EXPECT_EQ(five, (TRkByteArray{'h', 'e', '3', '4', '5'}));
    TRkByteArray grow{'>'};
    b.TakeBytes(grow, 2, true);
    EXPECT_EQ(grow, (TRkByteArray{'>', 'l', 'l'}));
    TRkByteArray shortOne;
    b.TakeBytes(shortOne, -1, false);
    EXPECT_EQ(shortOne, (TRkByteArray{'o'}));
}

TEST(TRkBuffer, TakeToStreamAndBuffer) {
    TRkBuffer a, other;
    a.Append(std::string_view("line one\r\nline two\r\n"));
    TMemoryStream s;
    a.TakeToStream(s, 10);
    EXPECT_EQ(s.DataString(), "line one\r\n");
    other.Append(std::string_view(">"));
    a.TakeToBuffer(other, -1);
    EXPECT_EQ(a.UnreadSize(), 0);
    EXPECT_EQ(other.TakeText(-1), ">line two\r\n");
}

TEST(TRkBuffer, BuffersHoldTheStack) {
    const int before = StackUsageCount();
    {
        TRkBuffer b;
        EXPECT_EQ(StackUsageCount(), before + 1);
        EXPECT_NE(SharedStack(), nullptr);
    }
    EXPECT_EQ(StackUsageCount(), before);
}

}  // namespace
}  // namespace rook
