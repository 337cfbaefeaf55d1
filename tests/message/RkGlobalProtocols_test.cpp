#include "message/RkGlobalProtocols.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/RkGlobal.h"
#include "support/ScopedTimeZone.h"
#include "support/TempDir.h"

namespace rook {
namespace {

using test::ScopedTimeZone;
using test::TempDir;

std::string Stamp(TDateTime value) {
    if (value == 0) return "0";
    int y, mo, d, h, mi, s, ms;
    DecodeDate(value, y, mo, d);
    // Round to the second so that floating-point noise cannot show as 59.999 s.
    const TDateTime rounded =
        std::floor(value) + std::round((value - std::floor(value)) * SecsPerDay) / SecsPerDay;
    DecodeTime(rounded, h, mi, s, ms);
    return FormatText("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", {y, mo, d, h, mi, s});
}

struct DateCase {
    const char* text;
    const char* stamp;  // "0" when no date comes out
    const char* rest;   // what stays for the zone
};

TEST(ParseMessageDate, ReadsTheFormsSeenInMail) {
    const DateCase cases[] = {
        {"Mon, 05 Jan 2004 10:20:30 +0100", "2004-01-05 10:20:30", "+0100"},
        {"Mon,05 Jan 2004 10:20:30 GMT", "2004-01-05 10:20:30", "GMT"},
        {"  Tue, 6 Jan 2004 23:59:59 -0800 (PST)  ", "2004-01-06 23:59:59", "-0800 (PST)"},
        {"05 Jan 2004 10:20:30", "2004-01-05 10:20:30", ""},
        {"05-Jan-04 10:20", "2004-01-05 10:20:00", ""},
        {"05-Jan-2004", "2004-01-05 00:00:00", ""},
        {"Jan 5 10:20:30 2004", "2004-01-05 10:20:30", ""},
        {"Mon Jan  5 10:20:30 2004", "2004-01-05 10:20:30", ""},
        {"Mon, 05 Jan 2004 10:20:30 PM", "2004-01-05 22:20:30", ""},
        {"05 Jan 2004 12:05 AM", "2004-01-05 00:05:00", ""},
        {"05 Jan 2004 12:05 PM", "2004-01-05 12:05:00", ""},
        {"05 Jan 2004 01:05 PM EST", "2004-01-05 13:05:00", "EST"},
        {"1 Jan 49 00:00", "2049-01-01 00:00:00", ""},
        {"1 Jan 99 00:00", "1999-01-01 00:00:00", ""},
        {"xx Jan 2004", "2004-01-01 00:00:00", ""},
        {"sat, 29 feb 2020 08:00:00 +0000", "2020-02-29 08:00:00", "+0000"},
        // Malformed: no date.
        {"", "0", ""},
        {"   ", "0", ""},
        {"31 Feb 2004", "0", ""},
        {"05 Foo 2004", "0", ""},
        {"05 Jan 2004 25:00:00", "0", ""},
        {"05 Jan 2004 10:61:00", "0", ""},
        {"99999 Jan 2004", "0", ""},
        {"05 Jan 99999", "0", ""},
        {"05 Jan 2004 99999:00", "0", ""},
        {"-5 Jan 2004", "0", ""},
        {"garbage", "0", ""},
        {"Mon,", "0", ""},
        // Without a year there is no date, whatever else is there.
        {"Thu Jan 01 00:00:10 +0000", "0", ""},
        {"Mon, 05 Jan 10:20:30 +0100", "0", ""},
        {"05 Jan", "0", ""},
        {"Jan 5 10:20:30 PST", "0", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        const TDateTime value = ParseMessageDate(text);
        EXPECT_EQ(Stamp(value), c.stamp) << c.text;
        if (value != 0) {
            EXPECT_EQ(text, c.rest) << c.text;
        }
    }
}

// Forms real senders write that a field-by-field reading got wrong.
TEST(ParseMessageDate, ReadsRealWorldForms) {
    const DateCase cases[] = {
        {"Mon,  5 Jan  2004   10:20:30    +0100", "2004-01-05 10:20:30", "+0100"},
        {"Mon, 5 Jan 2004 10:20:30\t-0800", "2004-01-05 10:20:30", "-0800"},
        {"Mon, 05 Jan 2004 10:20:30+0100", "2004-01-05 10:20:30", "+0100"},
        {"Mon, 05 Jan 2004 10:20-0500 (EST)", "2004-01-05 10:20:00", "-0500 (EST)"},
        {"Tue, 30 Jun 2015 23:59:60 +0000", "2015-06-30 23:59:59", "+0000"},
        // Letters in a trailing comment are no AM/PM marker.
        {"Tue, 06 Jan 2004 12:30:00 -0300 (AMST)", "2004-01-06 12:30:00", "-0300 (AMST)"},
        {"Sat, 01 Jul 2017 08:15:00 -0200 (PMDT)", "2017-07-01 08:15:00", "-0200 (PMDT)"},
        {"Mon, 05 Jan 2004 10:20 pm", "2004-01-05 22:20:00", ""},
        {"Mon, 05 Jan 2004 10:20PM +0000", "2004-01-05 22:20:00", "+0000"},
        // Two- and three-digit years.
        {"1 Jan 50 00:00", "1950-01-01 00:00:00", ""},
        {"1 Jan 79 00:00", "1979-01-01 00:00:00", ""},
        {"1 Jan 104 00:00", "2004-01-01 00:00:00", ""},
        {"1 Jan 049 00:00", "1949-01-01 00:00:00", ""},
        // The zone before the year, as the date command writes it.
        {"Tue Jan  6 10:20:30 PST 2004", "2004-01-06 10:20:30", "PST 2004"},
        {"Thursday, 5 February 2004 10:20:30 +0000", "2004-02-05 10:20:30", "+0000"},
        {"Wed, 1 Sept 2004 10:20:30 +0000", "2004-09-01 10:20:30", "+0000"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(Stamp(ParseMessageDate(text)), c.stamp) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

TEST(NumericZoneOffset, ReadsSignAndFourDigitsOnly) {
    const struct {
        const char* text;
        double hours;
    } cases[] = {
        {"+0530", 5.5}, {"-0800 (PST)", -8}, {" +0100", 1}, {"-0000", 0}, {"+2359", 23 + 59 / 60.0},
        {"EST", 0},     {"GMT", 0},          {"+2500", 0},  {"+0160", 0}, {"+01", 0},
        {"", 0},        {"0100", 0},         {"+ab00", 0},  {"+-100", 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(NumericZoneOffset(c.text) * 24.0, c.hours, 1e-9) << c.text;
    }
}

TEST(MessageDateToLocal, AppliesTheZoneAndTheLocalOffset) {
    ScopedTimeZone zone("UTC-2");  // POSIX notation: two hours east of UTC
    const struct {
        const char* text;
        const char* stamp;
    } cases[] = {
        {"Mon, 05 Jan 2004 10:20:30 +0100", "2004-01-05 11:20:30"},
        {"Mon, 05 Jan 2004 10:20:30 GMT", "2004-01-05 12:20:30"},
        {"Mon, 05 Jan 2004 10:20:30 -0500 (EST)", "2004-01-05 17:20:30"},
        {"Mon, 05 Jan 2004 23:20:30 -0500", "2004-01-06 06:20:30"},
        {"Mon, 05 Jan 2004 10:20:30 +053", "2004-01-05 12:20:30"},
        {"", "0"},
        // Nothing readable: no date at all, not a date in 1899 shifted by the offset.
        {"not a date", "0"},
        {"31 Feb 2004 10:00 +0100", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Stamp(MessageDateToLocal(c.text)), c.stamp) << c.text;
}

TEST(MessageDateToLocal, ReadsTheObsoleteZoneNames) {
    ScopedTimeZone zone("UTC-2");
    const struct {
        const char* text;
        const char* stamp;
    } cases[] = {
        {"Mon, 05 Jan 2004 10:20:30 EST", "2004-01-05 17:20:30"},
        {"Mon, 05 Jan 2004 10:20:30 EDT", "2004-01-05 16:20:30"},
        {"Mon, 05 Jan 2004 10:20:30 CST", "2004-01-05 18:20:30"},
        {"Mon, 05 Jan 2004 10:20:30 CDT", "2004-01-05 17:20:30"},
        {"Mon, 05 Jan 2004 10:20:30 MST", "2004-01-05 19:20:30"},
        {"Mon, 05 Jan 2004 10:20:30 MDT", "2004-01-05 18:20:30"},
        {"Mon, 05 Jan 2004 10:20:30 PST", "2004-01-05 20:20:30"},
        {"Mon, 05 Jan 2004 10:20:30 pdt (Pacific)", "2004-01-05 19:20:30"},
        {"Mon, 05 Jan 2004 10:20:30+0100", "2004-01-05 11:20:30"},
        {"Mon, 05 Jan 2004 12:20:30 -0300 (AMST)", "2004-01-05 17:20:30"},
        {"Tue Jan  6 10:20:30 PST 2004", "2004-01-06 20:20:30"},
    };
    for (const auto& c : cases) EXPECT_EQ(Stamp(MessageDateToLocal(c.text)), c.stamp) << c.text;
}

TEST(ZoneOffset, NamesAndNumbers) {
    const struct {
        const char* text;
        double hours;
    } cases[] = {
        {"EST", -5},
        {"edt", -4},
        {"CST", -6},
        {"CDT", -5},
        {"MST", -7},
        {"MDT", -6},
        {"PST (Pacific)", -8},
        {"PDT", -7},
        {"UT", 0},
        {"GMT", 0},
        {"Z", 0},
        {"A", 0},
        {"CET", 0},
        {"-0800 (PST)", -8},
        {" +0530", 5.5},
        {"+2500", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_NEAR(ZoneOffset(c.text) * 24.0, c.hours, 1e-9) << c.text;
}

TEST(MessageDateToLocal, UsesTheOffsetInForceAtTheDate) {
    // Central Europe: +1 in winter, +2 in summer, switching at 01:00 UTC on the last Sunday
    // of March (28 March 2004).
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const struct {
        const char* text;
        const char* stamp;
    } cases[] = {
        {"Mon, 05 Jan 2004 10:00:00 +0000", "2004-01-05 11:00:00"},
        {"Mon, 05 Jul 2004 10:00:00 +0000", "2004-07-05 12:00:00"},
        {"Sun, 28 Mar 2004 00:59:59 +0000", "2004-03-28 01:59:59"},
        {"Sun, 28 Mar 2004 01:00:00 +0000", "2004-03-28 03:00:00"},
        {"Sun, 31 Oct 2004 00:59:59 +0000", "2004-10-31 02:59:59"},
        {"Sun, 31 Oct 2004 01:00:00 +0000", "2004-10-31 02:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(Stamp(MessageDateToLocal(c.text)), c.stamp) << c.text;
    EXPECT_NEAR(LocalUtcOffsetAt(EncodeDate(2004, 1, 5)) * 24.0, 1.0, 1e-9);
    EXPECT_NEAR(LocalUtcOffsetAt(EncodeDate(2004, 7, 5)) * 24.0, 2.0, 1e-9);
}

TEST(LocalUtcOffset, FollowsTheZoneNow) {
    ScopedTimeZone zone("UTC+5");  // five hours west of UTC
    EXPECT_NEAR(LocalUtcOffset() * 24.0, -5.0, 1e-9);
}

// Parameters as real senders write them.
TEST(HeaderParameters, ReadsTokensQuotedStringsAndExtendedValues) {
    const struct {
        const char* value;
        const char* name;
        const char* result;
    } cases[] = {
        // An unquoted value is a token: it ends at ";" or a blank.
        {"multipart/mixed; boundary=abc; charset=x", "boundary", "abc"},
        {"multipart/mixed;boundary=abc charset=x", "charset", "x"},
        {"text/plain; charset=us-ascii (Plain text)", "charset", "us-ascii"},
        {"text/plain; charset = \"utf-8\"", "charset", "utf-8"},
        // Only a parameter of that name counts, never text inside another one.
        {"text/plain; name=\"charset=evil\"; charset=utf-8", "charset", "utf-8"},
        {"text/plain; x-charset=koi8-r; charset=utf-8", "charset", "utf-8"},
        {"attachment; filename=\"a \\\"quoted\\\" name.txt\"", "filename", "a \"quoted\" name.txt"},
        {"attachment; filename=\"C:\\Users\\bob\\a.pdf\"", "filename", "C:\\Users\\bob\\a.pdf"},
        // Extended values, with or without a language, and their charset.
        {"attachment; filename*=utf-8''%E6%8A%A5.png", "filename", "\u62a5.png"},
        {"attachment; filename*=UTF-8'en'%E2%82%AC%20rates.txt", "filename", "\u20ac rates.txt"},
        {"attachment; filename*=iso-8859-1''caf%E9.txt", "filename", "caf\u00e9.txt"},
        {"attachment; filename*=''100%.txt", "filename", "100%.txt"},
        {"attachment; filename=\"fallback.png\"; filename*=utf-8''%E6%8A%A5.png", "filename",
         "\u62a5.png"},
        // Sections: plain, encoded and mixed, joined in number order up to the first gap.
        {"attachment; filename*0=\"long \"; filename*1=\"name.txt\"", "filename", "long name.txt"},
        {"message/external-body; title*0*=us-ascii'en'This%20is%20even%20more%20; "
         "title*1*=%2A%2A%2Afun%2A%2A%2A%20; title*2=\"isn't it!\"",
         "title", "This is even more ***fun*** isn't it!"},
        {"attachment; filename*1=\"b.txt\"; filename*0*=utf-8''%E6%8A%A5", "filename",
         "\u62a5b.txt"},
        {"attachment; filename*0=a; filename*2=c", "filename", "a"},
        {"attachment; filename*1=b", "filename", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeaderParameterValue(c.value, c.name), c.result) << c.value;
}

TEST(HeaderParameters, FileNamesDecodeEncodedWordsInPlainValuesOnly) {
    EXPECT_EQ(FileNameParameter("image/png; name=\"=?UTF-8?B?5oql5ZGKLnBuZw==?=\"", "name"),
              "\u62a5\u544a.png");
    EXPECT_EQ(FileNameParameter("attachment; filename==?ISO-8859-1?Q?caf=E9.txt?=", "filename"),
              "caf\u00e9.txt");
    EXPECT_EQ(
        FileNameParameter("attachment; filename*=utf-8''%3D%3FUTF-8%3FQ%3Fx%3F%3D", "filename"),
        "=?UTF-8?Q?x?=");
    // The plain parameter reader leaves encoded words alone.
    EXPECT_EQ(HeaderParameterValue("image/png; name=\"=?UTF-8?Q?x?=\"", "name"), "=?UTF-8?Q?x?=");
}

TEST(SafeFileName, KeepsLettersOfEveryScriptAndNothingUnsafe) {
    const std::string longStem(300, 'a');
    std::string longCjk;
    for (int i = 0; i < 100; ++i) longCjk += "\u62a5";  // three bytes each
    const struct {
        std::string name;
        std::string safe;
    } cases[] = {
        {"\u62a5\u544a.png", "\u62a5\u544a.png"},
        {"r\u00e9sum\u00e9 final.pdf", "r\u00e9sum\u00e9_final.pdf"},
        {"\u0421\u0447\u0451\u0442.xlsx", "\u0421\u0447\u0451\u0442.xlsx"},
        {"../../\u62a5.txt", "\u62a5.txt"},
        {".bashrc", "_bashrc"},
        {"..", "__"},
        {"...hidden.txt", "___hidden.txt"},
        // Controls and text-reordering characters.
        {"a\u0085b.txt", "a_b.txt"},
        {"invoice\u202efdp.exe", "invoice_fdp.exe"},
        {"x\u200b.txt", "x_.txt"},
        // Bytes that are not UTF-8, an over-long "/" among them.
        {"a\xC0\xAF"
         "b",
         "a__b"},
        {"\xE6\x8A.txt", "__.txt"},
        {"\xED\xA0\x80.txt", "___.txt"},
        // Bounded in bytes, cut at a character boundary, extension kept.
        {longStem + ".txt", longStem.substr(0, MaxFileNameBytes - 4) + ".txt"},
        {longCjk + ".png", longCjk.substr(0, (MaxFileNameBytes - 4) / 3 * 3) + ".png"},
        {longStem + "." + longStem, longStem.substr(0, MaxFileNameBytes)},
    };
    for (const auto& c : cases) {
        const std::string safe = SafeFileName(c.name);
        EXPECT_EQ(safe, c.safe) << c.name;
        EXPECT_LE(safe.size(), MaxFileNameBytes);
    }
}

TEST(SplitCommaList, SplitsOutsideQuotesAndSkipsEmptyItems) {
    const struct {
        const char* text;
        std::vector<std::string> items;
    } cases[] = {
        {"a, \"b, c\", d", {"a", "\"b, c\"", "d"}},
        {"a,,b", {"a", "b"}},
        {" comp.lang.c++ ,alt.test ", {"comp.lang.c++", "alt.test"}},
        {"", {}},
        {" , ,", {}},
        {"a\"b,c", {"a\"b,c"}},
        {"\"x\" \"y\",z", {"\"x\" \"y\"", "z"}},
    };
    for (const auto& c : cases) {
        TStringList list{"left over"};
        SplitCommaList(list, c.text);
        EXPECT_EQ(list.Lines(), c.items) << c.text;
    }
}

TEST(WrapAtBreaks, BreaksAfterBreakCharactersOutsideQuotes) {
    const std::string breakText = "\r\n ";
    const struct {
        std::string line;
        int width;
        std::string wrapped;
    } cases[] = {
        {"short line", 78, "short line"}, {"aaa bbb ccc", 5, "aaa \r\n bbb \r\n ccc"},
        {"aaa,bbb", 4, "aaa,\r\n bbb"},   {"\"aaa bbb ccc\" ddd", 5, "\"aaa bbb ccc\" \r\n ddd"},
        {"abcdefghij", 3, "abcdefghij"},  {"aaa\r\n bbb ccc", 78, "aaa\r\n bbb ccc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WrapAtBreaks(c.line, breakText, "\t ,", c.width), c.wrapped) << c.line;
    }
}

TEST(TempFileNames, HaveTheirFormInTheGivenDirectory) {
    TempDir dir;
    const std::string name = NewTempFileName(dir.Path());
    EXPECT_TRUE(test::MatchesTempName(name, dir.Path() + "/")) << name;
    EXPECT_FALSE(FileExists(name));

    EXPECT_TRUE(test::MatchesTempName(NewTempFileName(""), SystemTempDirectory()));
    // A directory that does not exist gives a bare name in the current directory.
    EXPECT_TRUE(test::MatchesTempName(NewTempFileName(dir.Path() + "/missing"), ""));

    const std::string custom = UniqueFileName(dir.Path(), "pre", "dat");
    EXPECT_EQ(custom.substr(0, dir.Path().size() + 4), dir.Path() + "/pre");
    EXPECT_EQ(custom.substr(custom.size() - 4), ".dat");
}

TEST(TempFileNames, SkipTakenNamesAndDanglingLinks) {
    TempDir dir;
    const auto nameOf = [&](std::uint32_t n) {
        return dir.Path() + "/Rook" + FormatText("%.8X", {n}) + ".tmp";
    };
    TFileStream(nameOf(0x10), fmCreate);
    ASSERT_EQ(::symlink((dir.Path() + "/nowhere").c_str(), nameOf(0xABCDEF01).c_str()), 0);
    const std::vector<std::uint32_t> numbers = {0x10, 0xABCDEF01, 0x10, 0x7};
    std::size_t next = 0;
    EXPECT_EQ(UniqueFileName(dir.Path(), "Rook", "tmp", [&] { return numbers.at(next++); }),
              nameOf(0x7));
    EXPECT_EQ(next, numbers.size());

    auto stream = CreateTempFile(dir.Path());
    EXPECT_TRUE(test::MatchesTempName(stream->FileName(), dir.Path() + "/"));
    struct stat st {};
    ASSERT_EQ(::lstat(stream->FileName().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(FileExists(dir.Path() + "/nowhere"));
}

// Names made one after the other, as for the attachments of one message, do not follow each
// other: each is free at the first try, however many files the directory already holds.
TEST(TempFileNames, NamesMadeOneAfterTheOtherAreSpreadOut) {
    TempDir dir;
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i) names.insert(NewTempFileName(dir.Path()));
    EXPECT_EQ(names.size(), 100u);
}

TEST(TempFileNames, CreationFailureRaisesAndLeavesNothing) {
    EXPECT_THROW(CreateTempFile("/proc"), EStreamError);
    TempDir dir;
    // A directory that does not exist: the file is made in the current directory, as
    // NewTempFileName names it.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    {
        auto stream = CreateTempFile(dir.Path() + "/missing");
        EXPECT_TRUE(test::MatchesTempName(stream->FileName(), "")) << stream->FileName();
        EXPECT_TRUE(FileExists(dir.Path() + "/" + stream->FileName()));
        DeleteFile(stream->FileName());
    }
    std::filesystem::current_path(here);
}

// In a child process with a small file system of its own (a user and mount namespace), a
// file that outgrows its directory moves to the overflow directory with its content whole.
TEST(TempFileNames, AFileThatDoesNotFitMovesToTheOverflowDirectory) {
    TempDir dir;
    const std::string small = dir.Path() + "/small";
    const std::string overflow = dir.Path() + "/overflow";
    std::filesystem::create_directory(small);
    std::filesystem::create_directory(overflow);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) try {
            const uid_t uid = ::getuid();
            const gid_t gid = ::getgid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
                // Files are created as the same user inside the namespace.
                const auto write = [](const char* path, const std::string& text) {
                    TFileStream(path, fmOpenWrite)
                        .WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
                };
                write("/proc/self/setgroups", "deny");
                write("/proc/self/uid_map", FormatText("%d %d 1", {static_cast<long long>(uid),
                                                                   static_cast<long long>(uid)}));
                write("/proc/self/gid_map", FormatText("%d %d 1", {static_cast<long long>(gid),
                                                                   static_cast<long long>(gid)}));
            } else if (::unshare(CLONE_NEWNS) != 0) {
                ::_exit(77);
            }
            if (::mount("none", small.c_str(), "tmpfs", 0, "size=64k") != 0) ::_exit(77);
            std::string content;
            for (int i = 0; content.size() < 300 * 1024; ++i) content += std::to_string(i) + ",";
            std::string name;
            {
                auto stream = CreateTempFile(small, overflow);
                if (stream->FileName().rfind(small + "/Rook", 0) != 0) ::_exit(1);
                for (std::size_t at = 0; at < content.size(); at += 10000) {
                    const std::size_t n = std::min<std::size_t>(10000, content.size() - at);
                    stream->WriteBuffer(content.data() + at, static_cast<std::int64_t>(n));
                }
                name = stream->FileName();
                if (stream->Position() != static_cast<std::int64_t>(content.size())) ::_exit(2);
            }
            if (name.rfind(overflow + "/Rook", 0) != 0) ::_exit(3);
            if (!std::filesystem::is_empty(small)) ::_exit(4);
            TFileStream in(name, fmOpenRead);
            std::string back(content.size() + 1, '\0');
            back.resize(static_cast<std::size_t>(
                in.Read(back.data(), static_cast<std::int64_t>(back.size()))));
            ::_exit(back == content ? 0 : 5);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ::_exit(6);
        }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a small file system";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace rook
