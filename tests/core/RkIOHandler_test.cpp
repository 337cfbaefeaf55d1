#include <gtest/gtest.h>

#include <memory>

#include "core/RkIOHandler.h"
#include "core/RkIOHandlerStack.h"
#include "support/ExpectThrow.h"
#include "support/MemoryTransport.h"
#include "support/TempDir.h"

namespace rook {
namespace {

using test::TMemoryTransport;

// An open transport fed with the given bytes, delivering at most chunk bytes per read.
std::unique_ptr<TMemoryTransport> Fed(std::string_view bytes, int chunk = 0) {
    auto t = std::make_unique<TMemoryTransport>();
    t->SetChunkSize(chunk);
    t->Feed(bytes);
    t->OpenHandler();
    return t;
}

using test::MessageOf;

// ---------------------------------------------------------------------------------------
// Time limits

TEST(RkIOHandler, EveryWaitArgumentReadsAsOneDeadline) {
    struct TCase {
        int timeout;
        int readTimeout;
        int limit;  // -1: no limit
    };
    const TCase cases[] = {
        {WaitDefault, -1, -1},
        {WaitDefault, 0, -1},
        {WaitDefault, 60000, 60000},
        {WaitForever, 60000, -1},
        {-7, 60000, -1},
        {0, -1, 0},
        {0, 60000, 0},
        {45000, -1, 45000},
        {45000, 0, 45000},
    };
    for (const TCase& c : cases) {
        const TRkDeadline deadline = TRkDeadline::ForWait(c.timeout, c.readTimeout);
        SCOPED_TRACE(testing::Message() << c.timeout << " with ReadTimeout " << c.readTimeout);
        EXPECT_EQ(deadline.Limited(), c.limit >= 0);
        if (c.limit < 0) {
            EXPECT_EQ(deadline.Left(), WaitForever);
            EXPECT_FALSE(deadline.Passed());
        } else {
            // A clock tick may pass between making and reading it.
            EXPECT_LE(deadline.Left(), c.limit);
            EXPECT_GE(deadline.Left(), c.limit - 1000);
            EXPECT_EQ(deadline.Passed(), c.limit == 0);
        }
    }
    const TRkDeadline none;
    const TRkDeadline soon = TRkDeadline::After(0);
    const TRkDeadline later = TRkDeadline::After(60000);
    EXPECT_TRUE(none.Earlier(later).Limited());
    EXPECT_TRUE(later.Earlier(none).Limited());
    EXPECT_TRUE(later.Earlier(soon).Passed());
    EXPECT_TRUE(soon.Earlier(later).Passed());
    EXPECT_FALSE(none.Earlier(none).Limited());
}

// ---------------------------------------------------------------------------------------
// Line reading

struct TLineCase {
    const char* name;
    std::vector<std::string> pieces;  // fed as separate reads
    std::string terminator;
    std::vector<std::string> lines;
};

class ReadLineCases : public ::testing::TestWithParam<std::tuple<TLineCase, int>> {};

TEST_P(ReadLineCases, GivesTheLinesWhateverTheChunking) {
    const auto& [c, chunk] = GetParam();
    TMemoryTransport t;
    t.SetChunkSize(chunk);
    for (const std::string& piece : c.pieces) t.Feed(piece);
    t.OpenHandler();
    for (const std::string& expected : c.lines) {
        EXPECT_EQ(t.ReadLine(c.terminator, WaitDefault, -1), expected) << c.name;
        EXPECT_FALSE(t.LastLineSplit());
        EXPECT_FALSE(t.LastReadTimedOut());
    }
}

const TLineCase LineCases[] = {
    {"crlf_and_lf", {"abc\r\ndef\n"}, "\n", {"abc", "def"}},
    {"only_one_cr_dropped", {"abc\r\r\n"}, "\n", {"abc\r"}},
    {"explicit_crlf_split_across_reads", {"abc\r", "\nde", "f\r\n"}, "\r\n", {"abc", "def"}},
    {"empty_terminator_means_lf", {"a\nb\n"}, "", {"a", "b"}},
    {"multi_byte_terminator", {"one..two..", "three.", "."}, "..", {"one", "two", "three"}},
    {"empty_lines", {"\r\n\n\r\nz\n"}, "\n", {"", "", "", "z"}},
};

INSTANTIATE_TEST_SUITE_P(All, ReadLineCases,
                         ::testing::Combine(::testing::ValuesIn(LineCases),
                                            ::testing::Values(0, 1, 2, 3)));

struct TMaxLineCase {
    std::string input;
    int maxLength;
    TRkMaxLineAction action;
    std::vector<std::string> lines;  // "!" = raises "Max line length exceeded."
    std::vector<bool> split;
};

class MaxLineCases : public ::testing::TestWithParam<std::tuple<TMaxLineCase, int>> {};

TEST_P(MaxLineCases, SplitsOrRaises) {
    const auto& [c, chunk] = GetParam();
    auto t = Fed(c.input, chunk);
    t->SetMaxLineLength(c.maxLength);
    t->SetMaxLineAction(c.action);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        if (c.lines[i] == "!") {
            const std::size_t before = t->ReceiveBuffer()->UnreadSize() + t->PendingSize();
            EXPECT_EQ(MessageOf<ERkReadLnMaxLineLengthExceeded>([&] { t->ReadLine(); }),
                      "Max line length exceeded.");
            // Nothing was lost: the bytes stay buffered for the caller.
            EXPECT_EQ(t->ReceiveBuffer()->UnreadSize() + t->PendingSize(), before);
            continue;
        }
        EXPECT_EQ(t->ReadLine(), c.lines[i]) << c.input << " line " << i;
        EXPECT_EQ(t->LastLineSplit(), c.split[i]) << c.input << " line " << i;
    }
}

const TMaxLineCase MaxLineCases_[] = {
    {"abcdefg\n", 4, maSplit, {"abcd", "efg"}, {true, false}},
    {"abcdefghij\n", 4, maSplit, {"abcd", "efgh", "ij"}, {true, true, false}},
    {"abcdefg\n", 4, maException, {"!"}, {false}},
    {"abcd\nx\n", 4, maException, {"abcd", "x"}, {false, false}},
    // A CR LF line of exactly the maximum is not too long.
    {"abcd\r\nx\r\n", 4, maException, {"abcd", "x"}, {false, false}},
    {"abcde\r\n", 4, maException, {"!"}, {false}},
    {"abcdefg\n", 0, maException, {"abcdefg"}, {false}},
};

INSTANTIATE_TEST_SUITE_P(All, MaxLineCases,
                         ::testing::Combine(::testing::ValuesIn(MaxLineCases_),
                                            ::testing::Values(0, 1, 3)));

TEST(RkIOHandler, LineLimitsSetBetweenReadsApplyToTheNextLine) {
    for (int chunk : {0, 1, 3}) {
        TMemoryTransport t;
        t.SetChunkSize(chunk);
        for (const char* piece : {"abcd\r\n", "efgh", "ijk\r\n", "lmnopq\r\n"}) t.Feed(piece);
        t.OpenHandler();
        t.SetMaxLineLength(4);
        EXPECT_EQ(t.ReadLine(), "abcd") << chunk;
        t.SetMaxLineAction(maSplit);
        EXPECT_EQ(t.ReadLine(), "efgh") << chunk;
        EXPECT_TRUE(t.LastLineSplit()) << chunk;
        EXPECT_EQ(t.ReadLine(), "ijk") << chunk;
        t.SetMaxLineAction(maException);
        EXPECT_THROW(t.ReadLine(), ERkReadLnMaxLineLengthExceeded) << chunk;
        t.SetMaxLineLength(0);
        EXPECT_EQ(t.ReadLine(), "lmnopq") << chunk;
    }
}

TEST(RkIOHandler, ReadLineAllowSplitRestoresTheActionAndReportsTheSplit) {
    auto t = Fed("abcdefg\nxy\n", 2);
    t->SetMaxLineLength(4);
    bool split = false;
    EXPECT_EQ(t->ReadLineAllowSplit(split), "abcd");
    EXPECT_TRUE(split);
    EXPECT_EQ(t->MaxLineAction(), maException);
    EXPECT_EQ(t->ReadLineAllowSplit(split), "efg");
    EXPECT_FALSE(split);
    // Also restored when the read fails.
    t->FeedClose();
    t->ReadLine();
    EXPECT_THROW(t->ReadLineAllowSplit(split), ERkConnClosedGracefully);
    EXPECT_EQ(t->MaxLineAction(), maException);
}

TEST(RkIOHandler, ReadTimeOutGivesAnEmptyLineAndKeepsThePartialLine) {
    TMemoryTransport t;
    t.SetChunkSize(1);
    t.Feed("ab");
    t.FeedTimeout();
    t.Feed("c\r\n");
    t.OpenHandler();
    EXPECT_EQ(t.ReadLine(), "");
    EXPECT_TRUE(t.LastReadTimedOut());
    EXPECT_EQ(t.ReadLine(), "abc");
    EXPECT_FALSE(t.LastReadTimedOut());
    // Nothing more fed: "no more data now".
    EXPECT_EQ(t.ReadLine(), "");
    EXPECT_TRUE(t.LastReadTimedOut());
}

// The reused line of the message reader: each read replaces what it held, whatever its
// length; a split keeps the rest for the next read, and a time-out leaves it empty.
TEST(RkIOHandler, ReadLineIntoReplacesTheLineItReuses) {
    TMemoryTransport t;
    t.SetChunkSize(5);
    t.Feed("a much longer first line\r\nb\r\n\r\n0123456789\r\n");
    t.FeedTimeout();
    t.OpenHandler();
    std::string line = "held from before";
    const std::vector<std::string> expected = {"a much longer first line", "b", ""};
    for (const std::string& want : expected) {
        t.ReadLineInto(line);
        EXPECT_EQ(line, want);
    }
    bool split = false;
    t.ReadLineAllowSplitInto(line, split, "\n", WaitDefault, 4);
    EXPECT_EQ(line, "0123");
    EXPECT_TRUE(split);
    t.ReadLineAllowSplitInto(line, split, "\n", WaitDefault, 8);
    EXPECT_EQ(line, "456789");
    EXPECT_FALSE(split);
    t.ReadLineInto(line);
    EXPECT_EQ(line, "");
    EXPECT_TRUE(t.LastReadTimedOut());
}

TEST(RkIOHandler, ByteReadRaisesOnTimeOut) {
    auto t = Fed("ab");
    TRkByteArray bytes;
    EXPECT_EQ(MessageOf<ERkReadTimeout>([&] { t->ReadByteArray(bytes, 4, false); }),
              "Read Timeout");
    EXPECT_EQ(t->ReceiveBuffer()->UnreadSize(), 2);
}

TEST(RkIOHandler, PeerCloseDeliversBufferedLinesThenRaisesAndReportsOnce) {
    auto t = Fed("x\r\ny\r\npartial", 4);
    t->FeedClose();
    EXPECT_EQ(t->ReadLine(), "x");
    EXPECT_EQ(t->ReadLine(), "y");
    EXPECT_EQ(MessageOf<ERkConnClosedGracefully>([&] { t->ReadLine(); }),
              "Connection Closed Gracefully.");
    // The unterminated rest is still there and keeps the handler readable.
    EXPECT_TRUE(t->IsConnected());
    EXPECT_EQ(t->TakeReceiveBufferText(), "partial");
    EXPECT_FALSE(t->IsConnected());
    EXPECT_THROW(t->ReadLine(), ERkConnClosedGracefully);
    EXPECT_EQ(t->StatusLog(), (std::vector<std::string>{"Disconnected."}));
}

TEST(RkIOHandler, ReadNonEmptyLineSkipsBlankLinesAndStopsAtATimeOut) {
    auto t = Fed("\r\n  \r\n ok \r\nnext\r\n");
    EXPECT_EQ(t->ReadNonEmptyLine(3), "ok");
    EXPECT_EQ(t->ReadLine(), "next");

    auto limited = Fed("\r\n\r\nlate\r\n");
    EXPECT_EQ(limited->ReadNonEmptyLine(2), "");
    EXPECT_EQ(limited->ReadLine(), "late");

    // A silent peer ends the wait instead of being asked again and again.
    auto silent = Fed("\r\n");
    EXPECT_EQ(silent->ReadNonEmptyLine(), "");
    EXPECT_TRUE(silent->LastReadTimedOut());
}

TEST(RkIOHandler, RemovingBytesFromTheReceiveBufferReportsReadWork) {
    auto t = Fed("abc\r\nde");
    std::vector<std::int32_t> counts;
    t->OnWork = [&](TComponent*, TWorkMode mode, std::int32_t count) {
        EXPECT_EQ(mode, wmRead);
        counts.push_back(count);
    };
    t->StartWork(wmRead, 0);
    t->ReadLine();
    TRkByteArray bytes;
    t->ReadByteArray(bytes, 2, false);
    t->FinishWork(wmRead);
    EXPECT_EQ(counts, (std::vector<std::int32_t>{5, 7}));
}

// The lines already received go to the taker where they lie and leave the buffer as one
// removal; what the taker declines and an unterminated rest stay for the ordinary reads.
TEST(RkIOHandler, BufferedLinesAreTakenWhereTheyLieUntilOneIsDeclined) {
    auto t = Fed("one\r\ntwo\n\r\nskip\r\nafter\r\npart");
    t->FillFromSource(false, WaitDefault, false);
    std::vector<std::int32_t> counts;
    t->OnWork = [&](TComponent*, TWorkMode, std::int32_t count) { counts.push_back(count); };
    t->StartWork(wmRead, 0);
    std::vector<std::string> taken;
    const auto takeAllButSkip = [&](std::string_view line) {
        if (line == "skip") return false;
        taken.emplace_back(line);
        return true;
    };
    t->TakeBufferedLines(takeAllButSkip);
    EXPECT_EQ(taken, (std::vector<std::string>{"one", "two", ""}));
    EXPECT_EQ(counts, (std::vector<std::int32_t>{11}));
    EXPECT_EQ(t->ReadLine(), "skip");
    taken.clear();
    t->TakeBufferedLines(takeAllButSkip);
    EXPECT_EQ(taken, (std::vector<std::string>{"after"}));
    t->FinishWork(wmRead);
    EXPECT_EQ(t->TakeReceiveBufferText(), "part");
}

TEST(RkIOHandler, BufferedLinesStopAtAnOverlongLineAndDropTheOneTheTakerRaisedOn) {
    auto t = Fed("ab\r\nabcd\r\nabcde\r\nx\r\n");
    t->SetMaxLineLength(4);
    t->FillFromSource(false, WaitDefault, false);
    std::vector<std::string> taken;
    t->TakeBufferedLines([&](std::string_view line) {
        taken.emplace_back(line);
        return true;
    });
    EXPECT_EQ(taken, (std::vector<std::string>{"ab", "abcd"}));
    bool split = false;
    EXPECT_EQ(t->ReadLineAllowSplit(split), "abcd");
    EXPECT_TRUE(split);

    auto raising = Fed("a\nb\nc\n");
    raising->FillFromSource(false, WaitDefault, false);
    EXPECT_THROW(raising->TakeBufferedLines([](std::string_view line) {
        if (line == "b") ERkException::RaiseError("no");
        return true;
    }),
                 ERkException);
    EXPECT_EQ(raising->ReadLine(), "c");
}

// ---------------------------------------------------------------------------------------
// Capture

TEST(RkIOHandler, CaptureStopsAtTheDelimiterAndUnstuffsDots) {
    auto t = Fed("a\r\n..b\r\n...\r\n.\r\nc\r\n", 3);
    TStringList lines;
    int count = -1;
    t->CaptureLines(lines, count, true, ".");
    EXPECT_EQ(lines.Lines(), (std::vector<std::string>{"a", ".b", ".."}));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(t->ReadLine(), "c");

    auto raw = Fed("..x\r\nEND\r\n");
    TStringList kept;
    raw->CaptureLines(kept, "END", false);
    EXPECT_EQ(kept.Lines(), (std::vector<std::string>{"..x"}));
}

TEST(RkIOHandler, CaptureIntoAStreamWritesCrLfLines) {
    auto t = Fed("a\n..b\r\n.\r\n");
    TMemoryStream stream;
    t->CaptureLines(stream);
    EXPECT_EQ(stream.DataString(), "a\r\n.b\r\n");
}

TEST(RkIOHandler, CaptureLineLimitAllowsOneLineMore) {
    auto ok = Fed("1\r\n2\r\n3\r\n.\r\n");
    ok->SetCaptureLineLimit(2);
    TStringList lines;
    ok->CaptureLines(lines);
    EXPECT_EQ(lines.Count(), 3);

    auto over = Fed("1\r\n2\r\n3\r\n4\r\n.\r\n");
    over->SetCaptureLineLimit(2);
    TStringList more;
    EXPECT_EQ(MessageOf<ERkMaxCaptureLineExceeded>([&] { over->CaptureLines(more); }),
              "Maximum number of line allowed exceeded");
}

TEST(RkIOHandler, CaptureFailures) {
    TPersistent neither;
    auto t = Fed(".\r\n");
    EXPECT_EQ(MessageOf<ERkObjectTypeNotSupported>([&] { t->CaptureLines(neither); }),
              "Object type not supported.");
    EXPECT_EQ(t->ReadLine(), ".");

    // A stalled server ends the capture with an error, not with empty lines for ever.
    auto stalled = Fed("a\r\n");
    TStringList lines;
    int begins = 0, ends = 0;
    stalled->OnWorkBegin = [&](TComponent*, TWorkMode, std::int32_t) { ++begins; };
    stalled->OnWorkEnd = [&](TComponent*, TWorkMode) { ++ends; };
    EXPECT_EQ(MessageOf<ERkReadTimeout>([&] { stalled->CaptureLines(lines); }), "Read Timeout");
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
}

// ---------------------------------------------------------------------------------------
// Bytes and numbers

TEST(RkIOHandler, ReadByteArrayAppendsOrOverwrites) {
    auto t = Fed("abcdefgh", 1);
    TRkByteArray bytes = {'x', 'y', 'z'};
    t->ReadByteArray(bytes, 2, true);
    EXPECT_EQ(BytesToText(bytes), "xyzab");
    t->ReadByteArray(bytes, 2, false);
    EXPECT_EQ(BytesToText(bytes), "cdzab");
    TRkByteArray rest;
    t->ReadByteArray(rest, -1, false);  // what one read brings: one byte here
    EXPECT_EQ(BytesToText(rest), "e");
    t->ReadByteArray(rest, 0, false);
    EXPECT_EQ(BytesToText(rest), "e");
}

TEST(RkIOHandler, IntegersTravelInNetworkOrder) {
    TMemoryTransport t;
    t.OpenHandler();
    t.WriteInt32Value(0x01020304, true);
    t.WriteInt64Value(0x0102030405060708LL, true);
    t.WriteInt32Value(0x01020304, false);
    t.WriteByteValue(0xFF);
    EXPECT_EQ(t.Written(), std::string("\x01\x02\x03\x04\x01\x02\x03\x04\x05\x06\x07\x08"
                                       "\x04\x03\x02\x01\xFF",
                                       17));
    t.Feed(t.Written());
    EXPECT_EQ(t.ReadInt32Value(true), 0x01020304);
    EXPECT_EQ(t.ReadInt64Value(true), 0x0102030405060708LL);
    EXPECT_EQ(t.ReadInt32Value(false), 0x01020304);
    EXPECT_EQ(t.ReadByteValue(), 0xFF);
}

// ---------------------------------------------------------------------------------------
// Writing

TEST(RkIOHandler, WriteBufferingFlushesAtTheThreshold) {
    TMemoryTransport t;
    t.OpenHandler();
    t.BeginWriteBuffering(10);
    t.WriteText(std::string(25, 'a'));
    EXPECT_EQ(t.Written().size(), 10u);
    EXPECT_EQ(t.OutputBuffer()->UnreadSize(), 15);
    t.EndWriteBuffering();
    EXPECT_EQ(t.Written().size(), 25u);
    EXPECT_EQ(t.WriteCount(), 2);
    EXPECT_EQ(t.OutputBuffer(), nullptr);

    t.BeginWriteBuffering();
    t.WriteLine("dropped");
    t.CancelWriteBuffering();
    EXPECT_EQ(t.Written().size(), 25u);
    EXPECT_EQ(t.OutputBuffer(), nullptr);
}

TEST(RkIOHandler, WriteLinesLeavesInOneWrite) {
    TMemoryTransport t;
    t.OpenHandler();
    t.WriteLines(TStringList{"USER a", "PASS b"}, true);
    EXPECT_EQ(t.WriteCount(), 1);
    EXPECT_EQ(t.Written(), std::string("\0\0\0\x02USER a\r\nPASS b\r\n", 20));
    t.WriteText("");
    t.WriteBytes({});
    EXPECT_EQ(t.WriteCount(), 1);
}

TEST(RkIOHandler, WriteStreamTakesTheRangeAsked) {
    struct TCase {
        std::int64_t position;
        std::int64_t count;
        bool writeCount;
        std::string expected;
    };
    const TCase cases[] = {
        {2, -1, false, "cdefg"},
        {2, 0, false, "abcdefg"},
        {2, 3, false, "cde"},
        {0, 2, true,
         std::string("\0\0\0\x02"
                     "ab",
                     6)},
    };
    for (const TCase& c : cases) {
        TMemoryTransport t;
        t.OpenHandler();
        t.SetSendBufferSize(2);
        TMemoryStream stream;
        StreamWriteText(stream, "abcdefg");
        stream.SetPosition(c.position);
        t.WriteStream(stream, c.count, c.writeCount);
        EXPECT_EQ(t.Written(), c.expected) << c.position << "/" << c.count;
    }
    TMemoryTransport t;
    t.OpenHandler();
    TMemoryStream shortStream;
    StreamWriteText(shortStream, "ab");
    shortStream.SetPosition(0);
    EXPECT_EQ(MessageOf<ERkNoDataToRead>([&] { t.WriteStream(shortStream, 5); }),
              "No data to read.");
}

TEST(RkIOHandler, SendFileSendsTheWholeFileOrNamesTheMissingOne) {
    test::TempDir dir;
    const std::string path = dir.Path() + "/data.bin";
    {
        TFileStream file(path, fmCreate);
        StreamWriteText(file, "file body");
    }
    TMemoryTransport t;
    t.OpenHandler();
    EXPECT_EQ(t.SendFile(path), 9);
    EXPECT_EQ(t.Written(), "file body");
    const std::string missing = dir.Path() + "/missing";
    EXPECT_EQ(MessageOf<ERkFileNotFound>([&] { t.SendFile(missing); }),
              "File \"" + missing + "\" not found");
}

// ---------------------------------------------------------------------------------------
// Streams and whole data

TEST(RkIOHandler, ReadIntoStreamWithLengthPrefixOrUntilClose) {
    auto counted = Fed(std::string("\0\0\0\x05helloextra", 13), 2);
    TMemoryStream stream;
    counted->ReadIntoStream(stream);
    EXPECT_EQ(stream.DataString(), "hello");
    EXPECT_EQ(counted->TakeReceiveBufferText().substr(0, 1), "e");

    auto untilClose = Fed("everything", 3);
    untilClose->FeedClose();
    untilClose->SetRecvBufferSize(4);
    TMemoryStream all;
    StreamWriteText(all, "old contents that are longer");
    all.SetPosition(0);
    untilClose->ReadIntoStream(all, -1, true);
    EXPECT_EQ(all.DataString(), "everything");

    auto cut = Fed("abc");
    cut->FeedClose();
    TMemoryStream partial;
    EXPECT_THROW(cut->ReadIntoStream(partial, 10), ERkConnClosedGracefully);
}

TEST(RkIOHandler, ReadAllDataCollectsUntilThePeerCloses) {
    auto t = Fed("one\r\ntwo", 3);
    t->FeedTimeout();
    t->Feed("\r\nthree");
    t->FeedClose();
    EXPECT_EQ(t->ReadAllData(), "one\r\ntwo\r\nthree");
    EXPECT_FALSE(t->IsConnected());

    // A peer that neither sends nor closes ends the read after ReadTimeout.
    auto silent = Fed("partial");
    silent->SetReadTimeout(1000);
    EXPECT_EQ(silent->ReadAllData(), "partial");
    EXPECT_TRUE(silent->IsConnected());
}

TEST(RkIOHandler, ReadEchoedLineEditsAndEchoes) {
    struct TCase {
        std::string input;
        std::string mask;
        int maxLength;
        int tabWidth;
        std::string text;
        std::string echo;
    };
    const TCase cases[] = {
        {"ab\bc\r\n", "", -1, 8, "ac", "ab\b \bc\r\n"}, {"pw\x1b\n", "*", -1, 8, "pw", "**\r\n"},
        {"a\tb\n", "", -1, 4, "a   b", "a   b\r\n"},    {"a\tb\n", "", -1, 0, "a\tb", "a\tb\r\n"},
        {"abcdef\n", "", 3, 8, "abc", "abc\r\n"},       {"\b\bx\n", "", -1, 8, "x", "x\r\n"},
    };
    for (const TCase& c : cases) {
        auto t = Fed(c.input, 1);
        EXPECT_EQ(t->ReadEchoedLine(c.mask, true, c.maxLength, c.tabWidth), c.text) << c.input;
        EXPECT_EQ(t->Written(), c.echo) << c.input;
    }
    auto quiet = Fed("abc\n");
    EXPECT_EQ(quiet->ReadEchoedLine("", false), "abc");
    EXPECT_EQ(quiet->Written(), "");
}

// ---------------------------------------------------------------------------------------
// Intercepts

TEST(RkIOHandler, InterceptChainSeesSendsOutwardsAndReceivesInwards) {
    TRkConnectionIntercept inner, outer;
    inner.SetIntercept(&outer);
    std::vector<std::string> order;
    auto tag = [&](const char* name, char mark) {
        return [&order, name, mark](TRkConnectionIntercept*, TRkByteArray& bytes) {
            order.push_back(name);
            bytes.push_back(static_cast<std::uint8_t>(mark));
        };
    };
    inner.OnSend = tag("inner-send", '1');
    outer.OnSend = tag("outer-send", '2');
    inner.OnReceive = tag("inner-receive", 'i');
    outer.OnReceive = tag("outer-receive", 'o');

    auto t = Fed("in\n");
    t->SetIntercept(&inner);
    t->WriteText("out");
    EXPECT_EQ(t->Written(), "out12");
    EXPECT_EQ(t->ReadLine(), "in");
    EXPECT_EQ(t->TakeReceiveBufferText(), "oi");
    EXPECT_EQ(order, (std::vector<std::string>{"inner-send", "outer-send", "outer-receive",
                                               "inner-receive"}));
}

TEST(RkIOHandler, InterceptConnectAndDisconnectWalkTheChain) {
    TRkConnectionIntercept inner, outer;
    inner.SetIntercept(&outer);
    std::vector<std::string> order;
    inner.OnConnect = [&](TRkConnectionIntercept*) { order.push_back("inner-connect"); };
    outer.OnConnect = [&](TRkConnectionIntercept*) { order.push_back("outer-connect"); };
    inner.OnDisconnect = [&](TRkConnectionIntercept*) { order.push_back("inner-disconnect"); };
    outer.OnDisconnect = [&](TRkConnectionIntercept*) { order.push_back("outer-disconnect"); };
    TMemoryTransport t;
    t.SetIntercept(&inner);
    t.OpenHandler();
    inner.InterceptConnect(&t);
    EXPECT_EQ(outer.Connection(), &t);
    t.CloseHandler();
    EXPECT_EQ(order, (std::vector<std::string>{"inner-connect", "outer-connect", "outer-disconnect",
                                               "inner-disconnect"}));
    EXPECT_EQ(inner.Connection(), nullptr);
}

TEST(RkIOHandler, InterceptLinksRefuseCirclesAndForgetDestroyedIntercepts) {
    TRkConnectionIntercept a, b, c;
    a.SetIntercept(&b);
    b.SetIntercept(&c);
    EXPECT_THROW(c.SetIntercept(&a), ERkInterceptCircularLink);
    EXPECT_THROW(a.SetIntercept(&a), ERkInterceptCircularLink);
    EXPECT_EQ(c.Intercept(), nullptr);
    EXPECT_EQ(a.Intercept(), &b);

    TMemoryTransport t;
    {
        TRkConnectionIntercept gone;
        gone.SetIntercept(&a);
        t.SetIntercept(&gone);
        b.SetIntercept(nullptr);
        auto temporary = std::make_unique<TRkConnectionIntercept>();
        b.SetIntercept(temporary.get());
        temporary.reset();
        EXPECT_EQ(b.Intercept(), nullptr);
    }
    EXPECT_EQ(t.Intercept(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Handler classes

TEST(RkIOHandler, DefaultHandlerIsTheStackHandlerAndClassesAreListedOnce) {
    std::unique_ptr<TRkIOHandler> handler(TRkIOHandler::CreateDefaultHandler());
    EXPECT_NE(dynamic_cast<TRkIOHandlerStack*>(handler.get()), nullptr);
    TComponent owner;
    TRkIOHandler* owned = TRkIOHandler::CreateDefaultHandler(&owner);
    EXPECT_EQ(owned->Owner(), &owner);

    const auto memory = &NewIOHandlerOf<TMemoryTransport>;
    const std::size_t before = TRkIOHandler::RegisteredHandlerClasses().size();
    TRkIOHandler::RegisterHandlerClass(memory);
    TRkIOHandler::RegisterHandlerClass(memory);
    EXPECT_EQ(TRkIOHandler::RegisteredHandlerClasses().size(), before + 1);
    const TRkIOHandlerClass saved = TRkIOHandler::DefaultHandlerClass();
    TRkIOHandler::SetDefaultHandlerClass(memory);
    std::unique_ptr<TRkIOHandler> made(TRkIOHandler::CreateDefaultHandler());
    EXPECT_NE(dynamic_cast<TMemoryTransport*>(made.get()), nullptr);
    TRkIOHandler::SetDefaultHandlerClass(saved);
    EXPECT_EQ(TRkIOHandler::RegisteredHandlerClasses().size(), before + 1);
}

}  // namespace
}  // namespace rook
