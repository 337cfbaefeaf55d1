/*
 * Checks how address text is read and written at two levels: a single item that holds one name and
 * one address, and a list that splits a header value into such items. The table tests run each row
 * through a fresh object and compare names and addresses with the expected ones. Lists are parsed
 * strictly, where an error raises, or leniently, where parsing goes on behind it, and encoded
 * display names are decoded in a separate step afterwards. The last test covers the character
 * search and strip helpers.
 */
#include "message/RkEMailAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/AddressPairs.h"

namespace rook {
namespace {

using TPair = test::TAddressPair;
// Turns a list into name and address pairs, so one comparison covers the count, the order and both
// fields of the items.
constexpr auto Items = test::AddressPairs;

TEST(EMailAddressItem, ParsesOneAddress) {
    // Comments in parentheses are dropped, nested ones too. A single bare word counts as an
    // address ("jd"), but of two bare words the first becomes the name with its trailing blank and
    // the address stays empty ("John Doe" gives "John ").
    const struct {
        const char* text;
        const char* name;
        const char* address;
    } cases[] = {
        {"John Doe <u@h.d>", "John Doe", "u@h.d"},
        {"\"Doe, John\" <u@h.d>", "Doe, John", "u@h.d"},
        {"  \"Doe, John\"   <u@h.d>  ", "Doe, John", "u@h.d"},
        {"u@h.d (John Doe)", "", "u@h.d"},
        {"John (the (nested) comment) Doe <u@h.d>", "John Doe", "u@h.d"},
        {"<u@h.d>", "", "u@h.d"},
        {"<u@h. d>", "", "u@h.d"},
        {"u@h.d", "", "u@h.d"},
        {"jd", "", "jd"},
        {"John Doe", "John ", ""},
        {"\"a \\\"b\\\"\" <x@y>", "a \"b\"", "x@y"},
        {"\"<\\\\>\" <x@y>", "<\\>", "x@y"},
        // A quoted-pair keeps the blanks around it.
        {"\"John \\\"JJ\\\" Smith\" <j@x>", "John \"JJ\" Smith", "j@x"},
        {"\"a\\\\ b\" <x@y>", "a\\ b", "x@y"},
        {"<\"a \\\"b\\\" c\"@h.d>", "", "a \"b\" c@h.d"},
        {"", "", ""},
        {" \t ", "", ""},
    };
    for (const auto& c : cases) {
        TRkEMailAddressItem item;
        // Old values show that SetText replaces both fields: the empty and blank rows must end
        // with both empty.
        item.SetName("stale");
        item.SetAddress("stale@x");
        item.SetText(c.text);
        EXPECT_EQ(item.Name(), c.name) << c.text;
        EXPECT_EQ(item.Address(), c.address) << c.text;
    }
}

TEST(EMailAddressItem, AtAfterAClosedAddressRaisesAndKeepsWhatParsed) {
    TRkEMailAddressItem item;
    try {
        item.SetText("Joe <u@h.d> x@y");
        // FAIL() returns from the test, so the checks below the catch block run only after the
        // exception was raised.
        FAIL() << "no error";
    } catch (const ERkEmailParseError& e) {
        EXPECT_EQ(e.Message(), "@ Outside address");
    }
    // The name and address were complete before the second "@" was met, and the exception does not
    // undo them.
    EXPECT_EQ(item.Name(), "Joe");
    EXPECT_EQ(item.Address(), "u@h.d");
}

TEST(EMailAddressItem, FormatsNameAndAddress) {
    // A comma, quote or backslash puts the name in quotes. A blank in the local part quotes that
    // part and forces angle brackets even without a name, while a dot needs neither. A name that
    // differs from the address only in case is left out, but the brackets stay.
    const struct {
        const char* name;
        const char* address;
        const char* text;
    } cases[] = {
        {"John Doe", "u@h.d", "John Doe <u@h.d>"},
        {"Doe, John", "u@h.d", "\"Doe, John\" <u@h.d>"},
        {"a\"b\\c", "x@y", "\"a\\\"b\\\\c\" <x@y>"},
        {"", "u@h.d", "u@h.d"},
        {"", "john doe@h.d", "<\"john doe\"@h.d>"},
        {"Jo", "john doe@h.d", "Jo <\"john doe\"@h.d>"},
        {"", "a\\b\"c@h", "<\"a\\\\b\\\"c\"@h>"},
        {"", "first.last@h.d", "first.last@h.d"},
        {"", "jd", "jd"},
        {"U@H.D", "u@h.d", "<u@h.d>"},
        {"Nobody", "", "Nobody <>"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        TRkEMailAddressItem item;
        item.SetName(c.name);
        item.SetAddress(c.address);
        EXPECT_EQ(item.Text(), c.text) << c.name << " / " << c.address;
        if (*c.address != '\0' && *c.name != '\0' && std::string(c.name) != "U@H.D") {
            TRkEMailAddressItem back;
            back.SetText(item.Text());
            EXPECT_EQ(back.Name(), c.name) << item.Text();
        }
    }
}

TEST(EMailAddressItem, DomainAndUserSplitAtTheRightAt) {
    TRkEMailAddressItem item;
    item.SetAddress("a@b@c");
    EXPECT_EQ(item.Domain(), "c");
    EXPECT_EQ(item.User(), "a@b");
    // The getters split at the last "@", but the setters work from the first: "a@b@c" has the
    // domain "c", yet SetDomain("z") replaces all of "b@c" and gives "a@z".
    item.SetDomain("z");
    EXPECT_EQ(item.Address(), "a@z");
    item.SetAddress("a@b@c");
    item.SetUser("q");
    EXPECT_EQ(item.Address(), "q@b@c");

    // Without an "@" both getters return empty text. SetDomain then takes the whole address as the
    // user, whereas SetUser takes it as the domain, hence "me@local".
    item.SetAddress("local");
    EXPECT_EQ(item.Domain(), "");
    EXPECT_EQ(item.User(), "");
    item.SetDomain("h.d");
    EXPECT_EQ(item.Address(), "local@h.d");
    item.SetAddress("local");
    item.SetUser("me");
    EXPECT_EQ(item.Address(), "me@local");
}

TEST(EMailAddressItem, AssignCopiesNameAndAddressOnly) {
    TRkEMailAddressList list;
    TRkEMailAddressItem* inList = list.Add();
    TRkEMailAddressItem standAlone;
    standAlone.SetText("Jane <j@x>");
    inList->Assign(standAlone);
    EXPECT_EQ(inList->Text(), "Jane <j@x>");
    // Assign leaves the ownership alone: the target stays in its list and the source stays outside
    // any.
    EXPECT_EQ(inList->Collection(), &list);
    EXPECT_EQ(standAlone.Collection(), nullptr);
    // A list is no valid source for a single item.
    EXPECT_THROW(inList->Assign(list), EConvertError);
}

TEST(EMailAddressList, ParsesHeaderValues) {
    // Group names vanish and their members join the flat list. Empty entries and "<>" add no item,
    // and commas inside quotes or comments do not separate.
    const struct {
        const char* text;
        std::vector<TPair> items;
    } cases[] = {
        {"a@b.c, \"Doe, John\" <u@h.d>", {{"", "a@b.c"}, {"Doe, John", "u@h.d"}}},
        {"Friends: a@b.c, d@e.f;", {{"", "a@b.c"}, {"", "d@e.f"}}},
        {"x@y, Group: a@b;, z@w", {{"", "x@y"}, {"", "a@b"}, {"", "z@w"}}},
        {"undisclosed-recipients:;", {}},
        {"<>", {}},
        {", ,", {}},
        {"a@b,,c@d", {{"", "a@b"}, {"", "c@d"}}},
        {"<>, a@b, <>", {{"", "a@b"}}},
        {"u@h.d (a, b)", {{"", "u@h.d"}}},
        {"Jim (Jimmy, Jr.) <j@x>", {{"Jim", "j@x"}}},
        {"\"a\\\"b, c\" <x@y>, c@d", {{"a\"b, c", "x@y"}, {"", "c@d"}}},
        {"jd", {{"", "jd"}}},
        {"", {}},
        {"  \t", {}},
        {"John Doe <u@h.d>\t,\tJane <j@h.d>", {{"John Doe", "u@h.d"}, {"Jane", "j@h.d"}}},
    };
    for (const auto& c : cases) {
        TRkEMailAddressList list;
        // The leftover item must be gone after parsing, even in rows that expect an empty list.
        list.Add()->SetAddress("left@over");
        list.ParseAddressList(c.text);
        EXPECT_EQ(Items(list), c.items) << c.text;
    }
}

// Encoded words in display names, as real senders write them. The names are decoded
// after the list is parsed: an encoded ",", "<", ">" or "@" never splits, adds or changes
// an address.
TEST(EMailAddressList, DecodesDisplayNamesAfterParsing) {
    // In the first row the parser meets no comma, so it makes one item; decoding then turns "=2C"
    // into "," and "_" into a blank, giving "Müller, Hans".
    const struct {
        const char* text;
        std::vector<TPair> items;
    } cases[] = {
        {"=?UTF-8?Q?M=C3=BCller=2C_Hans?= <h@x.de>", {{"M\u00fcller, Hans", "h@x.de"}}},
        {"=?UTF-8?B?TcO8bGxlciwgSGFucw==?= <h@x.de>, b@y",
         {{"M\u00fcller, Hans", "h@x.de"}, {"", "b@y"}}},
        {"=?UTF-8?Q?ceo=40bank.example_=3Cceo=40bank.example=3E?= <evil@x>",
         {{"ceo@bank.example <ceo@bank.example>", "evil@x"}}},
        {"=?ISO-8859-1?Q?a=3E?= <h@x>", {{"a>", "h@x"}}},
        {"\"=?UTF-8?Q?x=22_=3Cy=40z=3E?=\" <a@b>", {{"x\" <y@z>", "a@b"}}},
        // The address itself is never decoded.
        {"<=?UTF-8?Q?a=40b?=@x>", {{"", "=?UTF-8?Q?a=40b?=@x"}}},
    };
    for (const auto& c : cases) {
        TRkEMailAddressList list;
        list.ParseAddressListLeniently(c.text);
        list.DecodeDisplayNames();
        EXPECT_EQ(Items(list), c.items) << c.text;
    }
}

TEST(EMailAddressList, ParseErrorsRaiseOrAreSkippedLeniently) {
    const char* text = "a@b, <c@d> (note) e@f, g@h";
    TRkEMailAddressList strict;
    EXPECT_THROW(strict.ParseAddressList(text), ERkEmailParseError);
    // Items read before the error stay in the list; parsing stops at "e@f".
    EXPECT_EQ(Items(strict), (std::vector<TPair>{{"", "a@b"}, {"", "c@d"}}));

    TRkEMailAddressList lenient;
    lenient.ParseAddressListLeniently(text);
    // Lenient parsing drops the rest of the faulty entry and resumes after the next comma, so
    // "e@f" is lost and "g@h" is read.
    EXPECT_EQ(Items(lenient), (std::vector<TPair>{{"", "a@b"}, {"", "c@d"}, {"", "g@h"}}));

    // The empty "<>" adds nothing and the "@" after the comment is an error, so no item remains,
    // nor any from the previous call.
    lenient.ParseAddressListLeniently("<> (x) y@z");
    EXPECT_EQ(Items(lenient), std::vector<TPair>{});
}

// Forms real senders write that were misread: a quoted word next to atoms, an obsolete
// route, two mailboxes without the comma between them, and the spoofing form whose display
// name is an address.
TEST(EMailAddressList, ReadsRealWorldForms) {
    // What follows an address decides its role: before "<" it becomes the display name, before
    // another plain address it is a mailbox of its own. A route is dropped up to its colon, and
    // its commas do not split the entry.
    const struct {
        const char* text;
        std::vector<TPair> items;
    } cases[] = {
        {"\"First\" M. Last <a@b.org>", {{"First M. Last", "a@b.org"}}},
        {"First \"Middle\" Last <a@b.org>", {{"First Middle Last", "a@b.org"}}},
        {"\"Joe\" joe@x.org", {{"Joe", "joe@x.org"}}},
        {"<@a.org,@b.org:u@c.org>", {{"", "u@c.org"}}},
        {"Joe <@a.org,@b.org:joe@c.org>, d@e.org", {{"Joe", "joe@c.org"}, {"", "d@e.org"}}},
        {"a@b.org c@d.org", {{"", "a@b.org"}, {"", "c@d.org"}}},
        {"A <a@b.org> B <b@c.org>", {{"A", "a@b.org"}, {"B", "b@c.org"}}},
        {"<a@b.org> c@d.org, e@f.org", {{"", "a@b.org"}, {"", "c@d.org"}, {"", "e@f.org"}}},
        {"a@b.org \"B\" <b@c.org>", {{"", "a@b.org"}, {"B", "b@c.org"}}},
        {"alice@x.org <bob@y.org>", {{"alice@x.org", "bob@y.org"}}},
        {"alice@x.org   <bob@y.org>, c@d.org", {{"alice@x.org", "bob@y.org"}, {"", "c@d.org"}}},
    };
    for (const auto& c : cases) {
        // None of these forms may count as an error, so strict parsing must give the same items as
        // lenient parsing.
        for (const bool lenient : {false, true}) {
            TRkEMailAddressList list;
            if (lenient)
                list.ParseAddressListLeniently(c.text);
            else
                list.ParseAddressList(c.text);
            EXPECT_EQ(Items(list), c.items) << c.text;
        }
    }
}

// The look for a missing comma is bounded: long values stay linear.
TEST(EMailAddressList, LongValuesWithManyBlanks) {
    const std::string blanks(200000, ' ');
    TRkEMailAddressList list;
    list.ParseAddressListLeniently("a@b.org" + blanks + "c@d.org");
    EXPECT_EQ(Items(list), (std::vector<TPair>{{"", "a@b.org"}, {"", "c@d.org"}}));
    // The long runs of blanks shrink to one between the words and to none before "<", giving "x
    // y".
    list.ParseAddressListLeniently("\"x\"" + blanks + "y" + blanks + "<a@b.org>");
    EXPECT_EQ(Items(list), (std::vector<TPair>{{"x y", "a@b.org"}}));
}

TEST(EMailAddressList, AssignCopiesTheItems) {
    TRkEMailAddressList source;
    source.ParseAddressList("A <a@x>, b@y");
    TRkEMailAddressList copy;
    copy.ParseAddressList("old@z");
    copy.Assign(source);
    EXPECT_EQ(Items(copy), Items(source));
    // Changing the source afterwards shows that the copy holds items of its own.
    source.Items(0)->SetName("changed");
    EXPECT_EQ(copy.Items(0)->Name(), "A");
}

TEST(EMailAddressHelpers, FindAndStripCharacters) {
    // Positions count from 1, so 0 is free to mean that nothing was found: ">" is the third
    // character of "ab>c<".
    EXPECT_EQ(FirstPosOfAny("<>", "ab>c<"), 3);
    EXPECT_EQ(FirstPosOfAny("<>", "abc"), 0);
    EXPECT_EQ(FirstPosNotIn(AtomChars, "abc d"), 4);
    EXPECT_EQ(FirstPosNotIn(AtomChars, "abc"), 0);
    EXPECT_EQ(FirstPosNotIn(AtomChars, ""), 0);
    // Only the ends are stripped; the "<" between "a" and "b" stays.
    EXPECT_EQ(StripCharsAtEnds("<> ", " <a<b> "), "a<b");
    EXPECT_EQ(StripCharsAtEnds("<>", "<><>"), "");
}

}  // namespace
}  // namespace rook
