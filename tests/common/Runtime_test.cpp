#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>

#include "common/Classes.h"
#include "common/DateTime.h"
#include "common/Streams.h"
#include "common/SysUtils.h"

namespace rook {
namespace {

TEST(FormatText, ConversionsAndFixedConventions) {
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a decimal comma where installed
    EXPECT_EQ(FormatText("%d - %s", {3, "Hello"}), "3 - Hello");
    EXPECT_EQ(FormatText("Socket Error # %d\r\n%s", {10061, "Connection refused."}),
              "Socket Error # 10061\r\nConnection refused.");
    EXPECT_EQ(FormatText("%.2f|%5d|%-4s|%04X|%x|%%", {1.5, 42, "ab", 255, 255}),
              "1.50|   42|ab  |00FF|ff|%");
    EXPECT_EQ(FormatText("%.2X", {1}), "01");
    EXPECT_EQ(FormatText("Connected.", {"ignored"}), "Connected.");
    EXPECT_THROW(FormatText("%d", {"text"}), EConvertError);
    EXPECT_THROW(FormatText("%s and %s", {"one"}), EConvertError);
    std::setlocale(LC_NUMERIC, "C");
}

TEST(TextToInt, SyntaxAndDefaults) {
    EXPECT_EQ(TextToInt("  42 "), 42);
    EXPECT_EQ(TextToInt("-7"), -7);
    EXPECT_EQ(TextToInt("$1F"), 31);
    EXPECT_EQ(TextToInt("0x10"), 16);
    EXPECT_EQ(TextToInt64("9223372036854775807"), INT64_MAX);
    for (const char* bad : {"", " ", "12a", "$", "-", "2147483648", "1 2"}) {
        EXPECT_THROW(TextToInt(bad), EConvertError) << bad;
        EXPECT_EQ(TextToIntDefault(bad, -99), -99) << bad;
    }
    try {
        TextToInt("x1");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
    }
    EXPECT_THROW(CheckedInt32(int64_t{1} << 31), ERangeError);
}

// Numbers read from a server: only plain digits up to the caller's bound.
TEST(TryDecimalDigits, DigitsOnlyWithinTheBound) {
    const std::vector<std::pair<std::string, std::int64_t>> good = {
        {"0", 0}, {"007", 7}, {"2147483647", INT32_MAX}, {"9223372036854775807", INT64_MAX}};
    for (const auto& [text, expected] : good) {
        std::int64_t value = -1;
        EXPECT_TRUE(TryDecimalDigits(text, INT64_MAX, value)) << text;
        EXPECT_EQ(value, expected) << text;
    }
    for (const char* bad : {"", " 1", "1 ", "+1", "-1", "$1F", "0x10", "1e3", "9223372036854775808",
                            "99999999999999999999"}) {
        std::int64_t value = 42;
        EXPECT_FALSE(TryDecimalDigits(bad, INT64_MAX, value)) << bad;
        EXPECT_EQ(value, 42) << bad;
    }
    std::int64_t value = 0;
    EXPECT_TRUE(TryDecimalDigits("2147483647", INT32_MAX, value));
    EXPECT_FALSE(TryDecimalDigits("2147483648", INT32_MAX, value));
}

TEST(DateTime, EncodeDecodeAndRanges) {
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
    EXPECT_DOUBLE_EQ(EncodeDate(2000, 2, 29), 36585.0);
    int y, m, d, h, mi, s, ms;
    DecodeDate(EncodeDate(2024, 12, 31) + EncodeTime(23, 59, 58, 999), y, m, d);
    EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{2024, 12, 31}));
    DecodeTime(EncodeTime(23, 59, 58, 999), h, mi, s, ms);
    EXPECT_EQ((std::vector<int>{h, mi, s, ms}), (std::vector<int>{23, 59, 58, 999}));
    DecodeDate(EncodeDate(1, 1, 1), y, m, d);
    EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 15)), 3);  // a Tuesday
    EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1700000000)), 1700000000);
    for (auto bad :
         {std::vector<int>{2023, 2, 29}, {0, 1, 1}, {10000, 1, 1}, {2024, 13, 1}, {2024, 4, 31}})
        EXPECT_THROW(EncodeDate(bad[0], bad[1], bad[2]), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
}

class TLinked : public TComponent {
public:
    using TComponent::TComponent;
    TComponent* partner = nullptr;
    void Link(TComponent* other) {
        partner = other;
        FreeNotification(other);
    }

protected:
    void Notification(TComponent* component, TOperation operation) override {
        if (operation == TOperation::opRemove && component == partner) partner = nullptr;
    }
};

TEST(TComponent, OwnerDestroysChildrenAndRemovalClearsReferences) {
    auto* owner = new TComponent;
    auto* child = new TLinked(owner);
    auto* other = new TLinked(owner);
    EXPECT_EQ(owner->ComponentCount(), 2);
    child->Link(other);
    delete other;  // leaves the owner and tells child
    EXPECT_EQ(child->partner, nullptr);
    EXPECT_EQ(owner->ComponentCount(), 1);
    TLinked watcher;
    watcher.Link(child);
    delete owner;  // takes child with it
    EXPECT_EQ(watcher.partner, nullptr);
}

class TNamedItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;
    std::string value;
    void Assign(const TPersistent& source) override {
        if (auto* item = dynamic_cast<const TNamedItem*>(&source))
            value = item->value;
        else
            TCollectionItem::Assign(source);
    }
};

TEST(TCollection, ItemsKnowTheirIndexAndCopy) {
    TCollection a([](TCollection* c) { return new TNamedItem(c); });
    static_cast<TNamedItem*>(a.Add())->value = "one";
    auto* second = static_cast<TNamedItem*>(a.Add());
    second->value = "two";
    EXPECT_EQ(second->Index(), 1);
    TCollection b([](TCollection* c) { return new TNamedItem(c); });
    b.Add();
    b.Assign(a);
    ASSERT_EQ(b.Count(), 2);
    EXPECT_EQ(static_cast<TNamedItem*>(b.Items(1))->value, "two");
    delete a.Items(0);
    EXPECT_EQ(second->Index(), 0);
    EXPECT_THROW(a.Items(5), ERangeError);
    TStringList notACollection;
    EXPECT_THROW(a.Assign(notACollection), EConvertError);
}

TEST(TStringList, TextAndNameValues) {
    TStringList list;
    list.SetText("a=1\r\nB=2\nc\rlast");
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Text(), "a=1\r\nB=2\r\nc\r\nlast\r\n");
    EXPECT_EQ(list.Values("b"), "2");
    EXPECT_EQ(list.IndexOfName("c"), -1);
    list.SetValues("a", "9");
    list.SetValues("new", "x");
    EXPECT_EQ(list[0], "a=9");
    EXPECT_EQ(list[4], "new=x");
    list.SetValues("new", "");
    EXPECT_EQ(list.Count(), 4);
    list.SetText("one\r\n\r\n");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_THROW(list.Strings(2), ERangeError);
}

TEST(TStringList, TextBreaksAtEveryLineEnd) {
    // CR LF, a lone CR and a lone LF each end one line; a final break adds no empty line.
    const struct {
        std::string_view text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"\r\n\r", {"", ""}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\r\n\nb\r", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"x\ry\rz\nw", {"x", "y", "z", "w"}},
        {"\r\r\n\n", {"", "", ""}},
    };
    for (const auto& c : cases) {
        TStringList list;
        list.Add("old");
        list.SetText(c.text);
        const std::vector<std::string> lines(list.begin(), list.end());
        EXPECT_EQ(lines, c.lines) << testing::PrintToString(std::string(c.text));
    }
}

TEST(Streams, MemoryAndFiles) {
    TMemoryStream m;
    m.WriteBuffer("hello", 5);
    m.SetPosition(1);
    char buf[8] = {};
    EXPECT_EQ(m.Read(buf, 8), 4);
    EXPECT_STREQ(buf, "ello");
    EXPECT_EQ(m.Seek(-2, soEnd), 3);
    m.SetSize(2);
    EXPECT_EQ(m.Position(), 2);

    const std::string dir = TempDirectory();
    const std::string path = dir + "rook-stream-test-" + std::to_string(::getpid());
    {
        TFileStream f(path, fmCreateExclusive);
        f.CopyFrom(m, 0);
    }
    EXPECT_THROW(TFileStream(path, fmCreateExclusive), EStreamError);
    {
        TReadFileExclusiveStream r(path);
        EXPECT_EQ(r.Size(), 2);
        EXPECT_EQ(r.ClassName(), "TReadFileExclusiveStream");
    }
    EXPECT_FALSE(CopyFileNoOverwrite(path, path));
    EXPECT_TRUE(DeleteFile(path));
    EXPECT_FALSE(FileExists(path));
    EXPECT_THROW(TFileStream(path, fmOpenRead), EStreamError);
    EXPECT_EQ(ExtractFileName("/a/b.txt"), "b.txt");
    EXPECT_EQ(ExtractFilePath("/a/b.txt"), "/a/");
}

}  // namespace
}  // namespace rook
