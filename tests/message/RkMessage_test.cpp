#include "message/RkMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "support/ScopedTimeZone.h"

#include "support/AddressPairs.h"

namespace rook {
namespace {

using TPair = test::TAddressPair;
constexpr auto Items = test::AddressPairs;

void Apply(TRkMessage& message, std::initializer_list<std::string> lines) {
    message.ResetMessage();
    for (const auto& line : lines) message.Headers().Add(line);
    message.ApplyHeaders();
}

TEST(Message, ApplyHeadersFillsEveryProperty) {
    test::ScopedTimeZone zone("UTC-2");
    TRkMessage message;
    Apply(message, {
                       "Received: from somewhere",
                       "From: =?ISO-8859-1?Q?Jo_Doe?= <jo@x.org>, second@x.org",
                       "To: \"Doe, Jane\" <jane@y.org>,",
                       "  bob@y.org",
                       "Cc: Team: c1@z.org, c2@z.org;",
                       "Bcc: hidden@z.org",
                       "Reply-To: =?ISO-8859-1?Q?Not_Decoded?= <r@x.org>",
                       "Sender: Sec <sec@x.org>",
                       "Subject: =?ISO-8859-1?Q?Caf=E9_au?= =?ISO-8859-1?Q?_lait?=",
                       "Date: Mon, 05 Jan 2004 10:20:30 +0100",
                       "Message-Id: 1234.5678@x.org",
                       "Newsgroups: comp.mail, alt.test",
                       "Organization: =?ISO-8859-1?Q?Kept?=",
                       "References: <a@x> <b@x>",
                       "Disposition-Notification-To: receipt@x.org",
                       "X-Priority: 2 (High)",
                       "MIME-Version: 1.0",
                       "Content-Type: multipart/mixed;",
                       "\tboundary=\"outer\"; charset=\"utf-8\"",
                       "Content-Transfer-Encoding: 7bit",
                       "Content-Disposition: inline; x=1",
                   });
    EXPECT_EQ(Items(message.FromList()),
              (std::vector<TPair>{{"Jo Doe", "jo@x.org"}, {"", "second@x.org"}}));
    EXPECT_EQ(Items(message.Recipients()),
              (std::vector<TPair>{{"Doe, Jane", "jane@y.org"}, {"", "bob@y.org"}}));
    EXPECT_EQ(Items(message.CCList()), (std::vector<TPair>{{"", "c1@z.org"}, {"", "c2@z.org"}}));
    EXPECT_EQ(Items(message.BccList()), (std::vector<TPair>{{"", "hidden@z.org"}}));
    EXPECT_EQ(Items(message.ReplyTo()),
              (std::vector<TPair>{{"=?ISO-8859-1?Q?Not_Decoded?=", "r@x.org"}}));
    EXPECT_EQ(message.Sender().Text(), "Sec <sec@x.org>");
    EXPECT_EQ(message.Subject(), "Caf\xC3\xA9 au lait");
    EXPECT_EQ(FormatText("%.6f", {message.Date()}),
              FormatText("%.6f", {EncodeDate(2004, 1, 5) + EncodeTime(11, 20, 30, 0)}));
    EXPECT_FALSE(message.UseNowForDate());
    EXPECT_EQ(message.MessageId(), "<1234.5678@x.org>");
    EXPECT_EQ(message.NewsGroups().Lines(), (std::vector<std::string>{"comp.mail", "alt.test"}));
    EXPECT_EQ(message.Organization(), "=?ISO-8859-1?Q?Kept?=");
    EXPECT_EQ(message.References(), "<a@x> <b@x>");
    EXPECT_EQ(message.ReceiptRecipient().Address(), "receipt@x.org");
    EXPECT_EQ(message.Priority(), mpHigh);
    EXPECT_EQ(message.Encoding(), meMIME);
    EXPECT_EQ(message.AttachmentEncoding(), "MIME");
    EXPECT_EQ(message.ContentType(), "multipart/mixed");
    EXPECT_EQ(message.CharSet(), "UTF-8");
    EXPECT_EQ(message.ContentTransferEncoding(), "7bit");
    EXPECT_EQ(message.ContentDisposition(), "inline; x=1");
    EXPECT_EQ(message.BoundaryStack().BoundaryCount(), 1);
    EXPECT_EQ(message.BoundaryStack().TopBoundary(), "outer");
    EXPECT_EQ(message.BoundaryStack().TopParentPart(), -1);
}

TEST(Message, ContentTypeGivesTypeCharsetAndBoundary) {
    const struct {
        const char* header;  // nullptr: no Content-Type line
        const char* type;
        const char* charSet;
        const char* boundary;
    } cases[] = {
        {nullptr, "text/plain", "", ""},
        {"Content-Type:", "text/plain", "", ""},
        {"Content-Type: text/plain; charset=utf-8", "text/plain", "UTF-8", ""},
        {"Content-Type: text/plain; charset=\"utf-8\"", "text/plain", "UTF-8", ""},
        {"Content-Type: text/plain; charset = utf-8", "text/plain", "UTF-8", ""},
        {"Content-Type: Text/HTML ; CHARSET=iso-8859-1; format=flowed", "Text/HTML", "ISO-8859-1",
         ""},
        {"Content-Type: multipart/mixed; boundary=\"abc\"", "multipart/mixed", "", "abc"},
        {"Content-Type: multipart/mixed; boundary=abc", "multipart/mixed", "", "abc"},
        {"Content-Type: multipart/mixed; boundary=abc; x=y", "multipart/mixed", "", "abc"},
        {"Content-Type: multipart/mixed; boundary=abc; charset=x", "multipart/mixed", "X", "abc"},
        {"Content-Type: multipart/mixed; boundary=----=_Part_1 (generated)", "multipart/mixed", "",
         "----=_Part_1"},
        {"Content-Type: multipart/mixed; name=\"boundary=no\"; boundary=yes", "multipart/mixed", "",
         "yes"},
        {"Content-Type: text/plain; x-charset=koi8-r; charset=utf-8", "text/plain", "UTF-8", ""},
        {"Content-Type: text/plain; charset*=us-ascii'en'utf-8", "text/plain", "UTF-8", ""},
        {"Content-Type: multipart/mixed; BOUNDARY = \"a b\"", "multipart/mixed", "", "a b"},
        {"Content-Type: multipart/mixed; boundary=\"unclosed", "multipart/mixed", "", "unclosed"},
        {"Content-Type: multipart/mixed; boundary=", "multipart/mixed", "", ""},
        {"Content-Type: multipart/mixed", "multipart/mixed", "", ""},
    };
    TRkMessage message;
    for (const auto& c : cases) {
        message.ResetMessage();
        if (c.header) message.Headers().Add(c.header);
        message.ApplyHeaders();
        EXPECT_EQ(message.ContentType(), c.type) << (c.header ? c.header : "none");
        EXPECT_EQ(message.CharSet(), c.charSet) << (c.header ? c.header : "none");
        EXPECT_EQ(message.BoundaryStack().TopBoundary(), c.boundary)
            << (c.header ? c.header : "none");
        EXPECT_EQ(message.BoundaryStack().BoundaryCount(), *c.boundary ? 1 : 0);
    }
}

TEST(Message, PriorityFromText) {
    const struct {
        const char* text;
        TRkMessagePriority priority;
    } cases[] = {
        {"1 (Highest)", mpHighest},
        {"1", mpHighest},
        {"2", mpHigh},
        {"3", mpNormal},
        {"4 (Low)", mpLow},
        {"5 (Lowest)", mpLowest},
        {"  5  ", mpLowest},
        {"urgent", mpHigh},
        {"URGENT", mpHigh},
        {"non-urgent", mpLow},
        {"non-priority", mpLow},
        {"normal", mpNormal},
        {"", mpNormal},
        {"0", mpNormal},
        {"9", mpNormal},
        {"-1", mpNormal},
        {"high", mpNormal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TRkMessage::PriorityFromText(c.text), c.priority) << c.text;

    TRkMessage message;
    Apply(message, {"X-Priority: 5", "Priority: urgent"});
    EXPECT_EQ(message.Priority(), mpHigh) << "Priority wins over X-Priority";
    Apply(message, {"Priority:", "X-Priority: 1"});
    EXPECT_EQ(message.Priority(), mpHighest);
}

TEST(Message, MimeVersionSetsEncodingAndAttachmentEncoding) {
    TRkMessage message;
    EXPECT_EQ(message.Encoding(), meDefault);
    Apply(message, {"MIME-Version: 1.0"});
    EXPECT_EQ(message.Encoding(), meMIME);
    EXPECT_EQ(message.AttachmentEncoding(), "MIME");
    Apply(message, {"Subject: x"});
    EXPECT_EQ(message.Encoding(), mePlainText);
    EXPECT_EQ(message.AttachmentEncoding(), "UUE");
}

TEST(Message, MalformedAddressHeadersKeepWhatParsedAndTheRestIsApplied) {
    TRkMessage message;
    Apply(message, {
                       "From: a@b, <c@d> (x) e@f, g@h",
                       "To: <t@x> (x) u@y",
                       "Reply-To: <r@x> @",
                       "Sender: Sec <s@x> t@y",
                       "Disposition-Notification-To: <n@x> m@y",
                       "Date: Mon, 05 Jan 2004 10:20:30 +0000",
                       "X-Priority: 1",
                       "MIME-Version: 1.0",
                   });
    EXPECT_EQ(Items(message.FromList()),
              (std::vector<TPair>{{"", "a@b"}, {"", "c@d"}, {"", "g@h"}}));
    EXPECT_EQ(Items(message.Recipients()), (std::vector<TPair>{{"", "t@x"}}));
    EXPECT_EQ(Items(message.ReplyTo()), (std::vector<TPair>{{"", "r@x"}}));
    EXPECT_EQ(message.Sender().Address(), "s@x");
    EXPECT_EQ(message.ReceiptRecipient().Address(), "n@x");
    EXPECT_NE(message.Date(), 0);
    EXPECT_EQ(message.Priority(), mpHighest);
    EXPECT_EQ(message.Encoding(), meMIME);

    // Direct callers still get the error.
    EXPECT_THROW(message.FromList().ParseAddressList("<c@d> (x) e@f"), ERkEmailParseError);
    EXPECT_THROW(message.Sender().SetText("<c@d> e@f"), ERkEmailParseError);
}

TEST(Message, EncodedDisplayNamesNeverSplitOrChangeAnAddress) {
    TRkMessage message;
    Apply(message, {
                       "From: =?UTF-8?Q?M=C3=BCller=2C_Hans?= <h@x.de>",
                       "To: =?UTF-8?Q?boss=40corp.example_=3Cboss=40corp.example=3E?= <evil@x>",
                       "Cc: =?ISO-8859-1?Q?a=2C_b=40c?= <ab@x>, d@x",
                       "Bcc: =?UTF-8?B?Wm9lLCA8eEB5Pg==?= <z@x>",
                   });
    EXPECT_EQ(Items(message.FromList()), (std::vector<TPair>{{"M\u00fcller, Hans", "h@x.de"}}));
    EXPECT_EQ(Items(message.Recipients()),
              (std::vector<TPair>{{"boss@corp.example <boss@corp.example>", "evil@x"}}));
    EXPECT_EQ(Items(message.CCList()), (std::vector<TPair>{{"a, b@c", "ab@x"}, {"", "d@x"}}));
    EXPECT_EQ(Items(message.BccList()), (std::vector<TPair>{{"Zoe, <x@y>", "z@x"}}));
}

TEST(Message, ReceiptRecipientFallsBackToReturnReceiptTo) {
    TRkMessage message;
    Apply(message, {"Return-Receipt-To: rr@x"});
    EXPECT_EQ(message.ReceiptRecipient().Address(), "rr@x");
    Apply(message, {"Return-Receipt-To: rr@x", "Disposition-Notification-To: dn@x"});
    EXPECT_EQ(message.ReceiptRecipient().Address(), "dn@x");
}

TEST(Message, DateIsZeroWhenAbsentOrUnreadable) {
    TRkMessage message;
    for (const char* date : {"Subject: no date", "Date:", "Date: yesterday"}) {
        Apply(message, {date});
        EXPECT_EQ(message.Date(), 0) << date;
        EXPECT_TRUE(message.UseNowForDate());
    }
}

TEST(Message, PropertySettersKeepTheirRules) {
    TRkMessage message;
    EXPECT_EQ(TRkMessage::AngleBracketed("1234.5678"), "<1234.5678>");
    EXPECT_EQ(TRkMessage::AngleBracketed("<a>"), "<a>");
    EXPECT_EQ(TRkMessage::AngleBracketed("<a"), "<a>");
    EXPECT_EQ(TRkMessage::AngleBracketed("a>"), "<a>");
    EXPECT_EQ(TRkMessage::AngleBracketed(""), "");
    message.SetInReplyTo("id@x");
    EXPECT_EQ(message.InReplyTo(), "<id@x>");

    message.SetUseNowForDate(false);
    EXPECT_GT(message.Date(), 0);
    const TDateTime set = message.Date();
    message.SetUseNowForDate(false);
    EXPECT_EQ(message.Date(), set) << "no change when the value stays";
    message.SetUseNowForDate(true);
    EXPECT_EQ(message.Date(), 0);

    message.SetAttachmentTempDirectory("/var/tmp/");
    EXPECT_EQ(message.AttachmentTempDirectory(), "/var/tmp");

    message.SetEncoding(meMIME);
    EXPECT_EQ(message.AttachmentEncoding(), "MIME");
    message.SetEncoding(meDefault);
    EXPECT_EQ(message.AttachmentEncoding(), "UUE");
    message.SetAttachmentEncoding("qp");
    EXPECT_EQ(message.Parts().EncoderDescriptor()->Name(), "QP");
    EXPECT_THROW(message.SetAttachmentEncoding("base64"), ERkException);
    EXPECT_EQ(message.AttachmentEncoding(), "qp");

    EXPECT_EQ(message.FromList().Count(), 0);
    message.From().SetAddress("me@x");
    EXPECT_EQ(message.FromList().Count(), 1);
    EXPECT_EQ(message.FromList().Items(0)->Address(), "me@x");
    TRkEMailAddressItem other;
    other.SetText("Other <o@x>");
    message.SetFrom(other);
    EXPECT_EQ(message.FromList().Count(), 1);
    EXPECT_EQ(message.From().Text(), "Other <o@x>");
}

TEST(Message, ResetClearsTheMessageButKeepsTheSettings) {
    TRkMessage message;
    message.SetAttachmentTempDirectory("/var/tmp");
    message.SetNoDecode(true);
    message.SetNoEncode(true);
    message.SetExceptionOnBlockedAttachments(true);
    Apply(message,
          {"From: a@b", "To: c@d", "Cc: e@f", "Bcc: g@h", "Reply-To: i@j", "Sender: k@l",
           "Disposition-Notification-To: m@n", "Subject: s", "Organization: o", "References: r",
           "Newsgroups: n", "Message-Id: <m>", "Date: 05 Jan 2004 10:00", "Priority: urgent",
           "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=b; charset=x",
           "Content-Transfer-Encoding: 8bit", "Content-Disposition: inline"});
    message.Body().Add("line");
    message.ExtraHeaders().Add("X-Extra: 1");
    message.SetConvertPreamble(false);
    message.SetBodyIsSinglePart(true);
    new TRkText(&message.Parts());

    message.ResetMessage();
    EXPECT_EQ(message.AttachmentTempDirectory(), "/var/tmp");
    EXPECT_TRUE(message.NoDecode());
    EXPECT_TRUE(message.NoEncode());
    EXPECT_TRUE(message.ExceptionOnBlockedAttachments());
    EXPECT_EQ(message.AttachmentEncoding(), "MIME") << "a reset leaves AttachmentEncoding alone";

    for (const TRkEMailAddressList* list :
         {&message.FromList(), &message.Recipients(), &message.CCList(), &message.BccList(),
          &message.ReplyTo()}) {
        EXPECT_EQ(list->Count(), 0);
    }
    EXPECT_EQ(message.Sender().Text(), "");
    EXPECT_EQ(message.ReceiptRecipient().Text(), "");
    for (const std::string* text :
         {&message.Subject(), &message.Organization(), &message.References(), &message.MessageId(),
          &message.ContentType(), &message.CharSet(), &message.ContentTransferEncoding(),
          &message.ContentDisposition()}) {
        EXPECT_EQ(*text, "");
    }
    EXPECT_EQ(message.Date(), 0);
    EXPECT_EQ(message.Priority(), mpNormal);
    EXPECT_EQ(message.Encoding(), meDefault);
    EXPECT_TRUE(message.ConvertPreamble());
    EXPECT_FALSE(message.BodyIsSinglePart());
    EXPECT_EQ(message.NewsGroups().Count(), 0);
    EXPECT_EQ(message.Headers().Count(), 0);
    EXPECT_EQ(message.ExtraHeaders().Count(), 0);
    EXPECT_EQ(message.BoundaryStack().BoundaryCount(), 0);
    EXPECT_EQ(message.Body().Count(), 0);
    EXPECT_EQ(message.Parts().Count(), 0);
}

TEST(MIMEBoundary, DelimiterLines) {
    const struct {
        const char* line;
        const char* boundary;
        TRkDelimiterKind kind;
    } cases[] = {
        {"--b", "b", TRkDelimiterKind::Open},        {"--b \t", "b", TRkDelimiterKind::Open},
        {"--B", "b", TRkDelimiterKind::Open},        {"--b--", "b", TRkDelimiterKind::Close},
        {"--b-- ", "b", TRkDelimiterKind::Close},    {"--b-->", "b", TRkDelimiterKind::Close},
        {"--b--junk", "b", TRkDelimiterKind::Close}, {"--bx", "b", TRkDelimiterKind::None},
        {"--b x", "b", TRkDelimiterKind::None},      {"-b", "b", TRkDelimiterKind::None},
        {"--", "", TRkDelimiterKind::None},          {"----", "", TRkDelimiterKind::None},
    };
    for (const auto& c : cases) EXPECT_EQ(DelimiterKindOf(c.line, c.boundary), c.kind) << c.line;
}

TEST(MIMEBoundary, AnEnclosingDelimiterLeavesTheMultipartsInsideIt) {
    TRkMIMEBoundary stack;
    stack.PushBoundary("out", -1);
    stack.PushBoundary("mid", 0);
    stack.PushBoundary("in", 1);
    EXPECT_FALSE(stack.FindDelimiter("text"));
    const TRkDelimiter inner = stack.FindDelimiter("--in");
    EXPECT_EQ(inner.Depth, 0);
    EXPECT_FALSE(inner.Close);
    const TRkDelimiter outer = stack.FindDelimiter("--out");
    EXPECT_EQ(outer.Depth, 2);
    stack.PassDelimiter(outer);
    EXPECT_EQ(stack.TopBoundary(), "out");
    EXPECT_EQ(stack.TopParentPart(), -1);
    stack.PushBoundary("mid", 0);
    const TRkDelimiter close = stack.FindDelimiter("--out--");
    EXPECT_EQ(close.Depth, 1);
    EXPECT_TRUE(close.Close);
    stack.PassDelimiter(close);
    EXPECT_EQ(stack.BoundaryCount(), 0);
}

TEST(MIMEBoundary, IsAStackWithParentIndexes) {
    TRkMIMEBoundary stack;
    EXPECT_EQ(stack.TopBoundary(), "");
    EXPECT_EQ(stack.TopParentPart(), -1);
    stack.PushBoundary("outer", -1);
    stack.PushBoundary("inner", 3);
    EXPECT_EQ(stack.BoundaryCount(), 2);
    EXPECT_EQ(stack.TopBoundary(), "inner");
    EXPECT_EQ(stack.TopParentPart(), 3);
    stack.PopBoundary();
    EXPECT_EQ(stack.TopBoundary(), "outer");
    EXPECT_EQ(stack.TopParentPart(), -1);
    stack.PopBoundary();
    stack.PopBoundary();
    EXPECT_EQ(stack.BoundaryCount(), 0);
    stack.PushBoundary("x", 0);
    stack.ClearBoundaries();
    EXPECT_EQ(stack.BoundaryCount(), 0);
}

TEST(Message, CreateAttachmentAsksTheHandlerFirst) {
    TRkMessage message;
    const TStringList headers{"Content-Type=application/pdf"};

    TRkAttachment* made = message.CreateAttachment(headers);
    ASSERT_NE(dynamic_cast<TRkAttachmentFile*>(made), nullptr);
    EXPECT_EQ(made->Collection(), &message.Parts());
    EXPECT_EQ(dynamic_cast<TRkAttachmentFile*>(made)->StoragePath(), "");

    TRkAttachment* supplied = nullptr;
    message.OnCreateAttachment = [&](TRkMessage* msg, const TStringList& h,
                                     TRkAttachment*& attachment) {
        EXPECT_EQ(msg, &message);
        EXPECT_EQ(h.Lines(), headers.Lines());
        attachment = supplied = new TRkAttachmentFile(&msg->Parts(), "/dev/null");
    };
    EXPECT_EQ(message.CreateAttachment(headers), supplied);
    EXPECT_EQ(message.Parts().Count(), 2);

    TRkMessageParts elsewhere(nullptr);
    message.OnCreateAttachment = [&](TRkMessage*, const TStringList&, TRkAttachment*& attachment) {
        attachment = new TRkAttachmentFile(&elsewhere, "");
    };
    EXPECT_THROW(message.CreateAttachment(headers), ERkException);

    message.OnCreateAttachment = [](TRkMessage*, const TStringList&, TRkAttachment*&) {};
    EXPECT_NE(dynamic_cast<TRkAttachmentFile*>(message.CreateAttachment(headers)), nullptr);
    EXPECT_EQ(message.Parts().Count(), 3);
}

}  // namespace
}  // namespace rook
