// Part decoders read from a stored message (a memory stream): header reading and
// classification, boundary lines, transfer encodings, uuencoded blocks.
#include "message/RkMessageCoderMIME.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "message/RkMessage.h"
#include "message/RkMessageCoderUUE.h"

namespace rook {
namespace {

// Gives decoder a memory stream over text as its source.
void SetSourceText(TRkMessageDecoder& decoder, const std::string& text) {
    // The text is passed with its length and not as a C string, so a zero byte inside it would
    // reach the decoder as well.
    auto stream = std::make_unique<TMemoryStream>();
    stream->Write(text.data(), static_cast<std::int64_t>(text.size()));
    // Writing leaves the position behind the last byte. Without this step the decoder would start
    // there and find an empty source.
    stream->SetPosition(0);
    // The decoder takes over the stream. A test that wants to see what was left unread has to ask
    // for the pointer through Source() and use it while the stream's owner is still alive.
    decoder.SetSource(std::move(stream));
}

// Result of one ReadPartBody call. next is set when a delimiter line announced another part, and
// messageEnd when the message itself ended. Both stay at their defaults after a closing delimiter
// line, which ends the part without either.
struct TBody {
    std::string bytes;
    bool messageEnd = false;
    std::unique_ptr<TRkMessageDecoder> next;
};

// Collects the decoded bytes in a fresh memory stream, so that bytes holds the output of this call
// alone even when several parts are read from one source.
TBody ReadBody(TRkMessageDecoder& decoder) {
    TBody body;
    TMemoryStream out;
    body.next = decoder.ReadPartBody(out, body.messageEnd);
    body.bytes = out.DataString();
    return body;
}

// The name ends at the first colon, so "A:b:c" gives "A=b:c". Blanks before the colon and spaces
// after it are dropped, but a tab after it and blanks at the end of the value stay. A line without
// a colon comes back unchanged.
TEST(MimePartDecoder, HeaderLinesBecomeNameValuePairs) {
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"Content-Type: text/plain", "Content-Type=text/plain"},
        {"Subject  :   x ", "Subject=x "},
        {"X-Tab:\tvalue", "X-Tab=\tvalue"},
        {"A:b:c", "A=b:c"},
        {"no colon here", "no colon here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TRkMessageDecoderMIME::HeaderLineToNameValue(c.line), c.expected) << c.line;
    }
}

// A part counts as text when its media type is text or multipart, its disposition is not
// attachment and it has no file name. An empty content type gives an attachment. The disposition's
// filename wins over the name of the content type. Directories are cut off first, then unsuitable
// characters become underscores: " <1>" turns into "__1_", while letters outside ASCII stay.
TEST(MimePartDecoder, ClassifiesPartsAndFindsSafeFileNames) {
    const struct {
        const char* contentType;
        const char* disposition;
        TRkPartKind kind;
        const char* fileName;
    } cases[] = {
        {"", "", pkAttachment, ""},
        {"text/plain", "", pkText, ""},
        {"TEXT/html; charset=utf-8", "inline", pkText, ""},
        {"multipart/alternative; boundary=x", "", pkText, ""},
        {"image/png", "", pkAttachment, ""},
        {"text/plain", "attachment", pkAttachment, ""},
        {"text/plain", "ATTACHMENT; size=3", pkAttachment, ""},
        {"text/plain", "inline; filename=\"../../evil name.exe\"", pkAttachment, "evil_name.exe"},
        {"text/plain", "inline; filename=C:\\dir\\b.txt; size=4", pkAttachment, "b.txt"},
        {"application/pdf; name=x.pdf", "", pkAttachment, "x.pdf"},
        {"application/pdf; name=\"ignored.pdf\"", "attachment; filename=\"used.pdf\"", pkAttachment,
         "used.pdf"},
        {"text/plain; name=\"=?ISO-8859-1?Q?report.txt?=\"", "", pkAttachment, "report.txt"},
        {"text/plain; name=\"caf\xC3\xA9 <1>.txt\"", "", pkAttachment, "caf\xC3\xA9__1_.txt"},
        {"text/plain; name=\"..\"", "", pkAttachment, "__"},
        {"application/octet-stream", "attachment; filename*=utf-8''%E6%8A%A5%E5%91%8A.png",
         pkAttachment, "\u62a5\u544a.png"},
        {"image/png; name=\"=?UTF-8?B?5oql5ZGKLnBuZw==?=\"", "", pkAttachment, "\u62a5\u544a.png"},
    };
    for (const auto& c : cases) {
        // A new decoder for each row keeps a file name found in one row from showing up in the
        // next. Classification works on the two strings alone, so no message is needed.
        TRkMessageDecoderMIME decoder;
        decoder.ClassifyPart(c.contentType, c.disposition);
        EXPECT_EQ(decoder.PartKind(), c.kind) << c.contentType << " | " << c.disposition;
        EXPECT_EQ(decoder.PartFileName(), c.fileName) << c.contentType << " | " << c.disposition;
    }
}

// A line that starts with a blank continues the one before it. The line break goes and the blank
// stays, so the three header lines give two entries. The empty line is consumed with the header,
// which makes "body" the first line of the content.
TEST(MimePartDecoder, ReadsFoldedHeaderUpToTheEmptyLine) {
    TRkMessage message;
    TRkMessageDecoderMIME decoder(&message);
    SetSourceText(decoder,
                  "Content-Type: text/plain;\r\n"
                  " charset=us-ascii\r\n"
                  "Content-ID: <a@b>\r\n"
                  "\r\n"
                  "body\r\n");
    decoder.ReadPartHeader();
    EXPECT_EQ(decoder.PartKind(), pkText);
    ASSERT_EQ(decoder.Headers().Count(), 2);
    EXPECT_EQ(decoder.Headers()[0], "Content-Type=text/plain; charset=us-ascii");
    EXPECT_EQ(decoder.Headers()[1], "Content-ID=<a@b>");
    EXPECT_EQ(ReadBody(decoder).bytes, "body\r\n");
}

// The lone dot ends the message before the empty line that would complete the header. The part is
// then left unclassified, although a content type that would make it text has already been read.
TEST(MimePartDecoder, MessageEndingInsideAHeaderLeavesThePartUnknown) {
    TRkMessageDecoderMIME decoder;
    SetSourceText(decoder, "Content-Type: text/plain\r\n.\r\n");
    decoder.ReadPartHeader();
    EXPECT_EQ(decoder.PartKind(), pkUnknown);
}

// The container's boundary is pushed together with the index the container will have once it is
// added. That is the present part count, here 0, which also tells the new entry from the enclosing
// one pushed with -1.
TEST(MimePartDecoder, MultipartHeaderPushesItsBoundaryForTheNextPartIndex) {
    TRkMessage message;
    message.BoundaryStack().PushBoundary("outer", -1);
    const struct {
        const char* contentType;
        const char* pushed;
    } cases[] = {
        {"multipart/alternative; boundary=\"inner\"", "inner"},
        // Without a boundary of its own the container ends at the enclosing one.
        {"multipart/alternative", "outer"},
    };
    for (const auto& c : cases) {
        TRkMessageDecoderMIME decoder(&message);
        SetSourceText(decoder, std::string("Content-Type: ") + c.contentType + "\r\n\r\n");
        decoder.ReadPartHeader();
        EXPECT_EQ(decoder.PartKind(), pkText);
        EXPECT_EQ(message.BoundaryStack().TopBoundary(), c.pushed);
        EXPECT_EQ(message.BoundaryStack().TopParentPart(), message.Parts().Count());
        EXPECT_EQ(decoder.ActiveBoundary(), c.pushed);
        // Both rows push an entry, also the one that only repeats "outer". Popping it brings the
        // enclosing boundary back to the top, which the second row relies on.
        message.BoundaryStack().PopBoundary();
    }
}

// Two decoders read one stream in turn. The first stops at "--B1", which matches "b1" because case
// is ignored, and returns the decoder for the next part. The second stops at the closing line,
// which pops the boundary and yields no further decoder. Text after it stays in the stream.
TEST(MimePartDecoder, BoundaryLinesEndPartsAndTheClosingOnePops) {
    TRkMessage message;
    message.BoundaryStack().PushBoundary("b1", -1);
    TRkMessageDecoderMIME first(&message);
    SetSourceText(first, "x\r\n--B1\r\n\r\ny\r\n--b1-- \t\r\nepilogue\r\n");
    TMemoryStream* source = static_cast<TMemoryStream*>(first.Source());
    // The same stream is handed to the second decoder below. If the first one kept ownership, both
    // would release it when the test ends.
    first.SetOwnsSource(false);

    // The line break before a delimiter line belongs to the delimiter.
    TBody body = ReadBody(first);
    EXPECT_EQ(body.bytes, "x");
    EXPECT_FALSE(body.messageEnd);
    ASSERT_NE(body.next, nullptr);

    TRkMessageDecoder& second = *body.next;
    second.SetSource(source);
    // The line after the delimiter is empty, so this part has no header fields. The call is still
    // needed to consume that line, which would otherwise count as content.
    second.ReadPartHeader();
    EXPECT_EQ(second.Headers().Count(), 0);
    const TBody secondBody = ReadBody(second);
    EXPECT_EQ(secondBody.bytes, "y") << "a closing delimiter line may end in blanks";
    EXPECT_EQ(secondBody.next, nullptr);
    EXPECT_EQ(message.BoundaryStack().BoundaryCount(), 0);
    EXPECT_EQ(ReadLineFromStream(*source, -1, false), "epilogue");
}

// In base64, groups of four characters may span lines: "QU" and "JD" join to "QUJD", which is
// "ABC", and "QQ==" adds "A". A group without its padding is still decoded at the end.
// Quoted-printable drops blanks at line ends and joins lines at a soft break. A doubled dot at the
// start of a line is reduced to one.
TEST(MimePartDecoder, TransferEncodingsAreDecoded) {
    const struct {
        const char* name;
        const char* header;
        const char* body;
        const char* expected;
    } cases[] = {
        {"base64 carried across lines", "Content-Transfer-Encoding: base64",
         "QU\r\nJD\r\n\r\nQQ==\r\n", "ABCA"},
        {"base64 left-over characters", "Content-Transfer-Encoding: BASE64", "QUJDQQ\r\n", "ABCA"},
        {"base64 skips characters outside its alphabet", "Content-Transfer-Encoding: base64",
         "QU\xC3\xA9JD*\r\n Q Q = = \r\n", "ABCA"},
        {"encoding name with blanks around it", "Content-Transfer-Encoding: \tBase64 \t",
         "QUJD\r\n", "ABC"},
        {"quoted-printable", "Content-Transfer-Encoding: quoted-printable",
         "a=3Db  \r\nsoft=\r\nbreak\r\n..x\r\n", "a=b\r\nsoftbreak\r\n.x\r\n"},
        {"8bit copied", "Content-Transfer-Encoding: 8bit", "caf\xE9\r\n..dot\r\n",
         "caf\xE9\r\n.dot\r\n"},
        {"binary without a boundary", "Content-Transfer-Encoding: binary", "a\r\nb\r\n",
         "a\r\nb\r\n"},
        {"no encoding copies", "Content-Type: text/plain", "line\r\n", "line\r\n"},
    };
    for (const auto& c : cases) {
        TRkMessageDecoderMIME decoder;
        // The dot line closes every row. These decoders have no message and hence no boundary, so
        // the dot is what ends the part and sets messageEnd.
        SetSourceText(decoder, std::string(c.header) + "\r\n\r\n" + c.body + ".\r\n");
        decoder.ReadPartHeader();
        const TBody body = ReadBody(decoder);
        EXPECT_EQ(body.bytes, c.expected) << c.name;
        EXPECT_TRUE(body.messageEnd) << c.name;
    }
}

// The break between "a" and "b" is content and is kept, even in binary data. The one before
// "--b--" belongs to the delimiter line, so the result ends in "b" with no break after it.
TEST(MimePartDecoder, BinaryPartBeforeABoundaryLeavesOutTheLastLineBreak) {
    TRkMessage message;
    message.BoundaryStack().PushBoundary("b", -1);
    TRkMessageDecoderMIME decoder(&message);
    SetSourceText(decoder, "Content-Transfer-Encoding: binary\r\n\r\na\r\nb\r\n--b--\r\n");
    decoder.ReadPartHeader();
    EXPECT_EQ(ReadBody(decoder).bytes, "a\r\nb");
}

// Data that can not be decoded is the part's error, not a reason to stop reading it: the
// part is read up to its delimiter line like any other.
TEST(MimePartDecoder, UndecodableDataIsAContentErrorAndThePartIsReadToItsEnd) {
    TRkMessage message;
    message.BoundaryStack().PushBoundary("b", -1);
    TRkMessageDecoderMIME decoder(&message);
    SetSourceText(decoder,
                  "Content-Type: application/mac-binhex40\r\n\r\n"
                  ":!!!!\r\n!!!!:\r\n--b\r\nnext part\r\n");
    decoder.ReadPartHeader();
    // The decoder still owns the stream. The pointer is valid below because decoder lives until
    // the end of the test.
    TMemoryStream* source = static_cast<TMemoryStream*>(decoder.Source());
    const TBody body = ReadBody(decoder);
    EXPECT_NE(body.next, nullptr) << "the delimiter line was met";
    EXPECT_FALSE(body.messageEnd);
    EXPECT_NE(decoder.ContentError(), "");
    // The delimiter line has been consumed and nothing beyond it, so the decoder for the next part
    // can start right here.
    EXPECT_EQ(ReadLineFromStream(*source, -1, false), "next part");
}

// Running out of data counts as the end of the message just as a dot line does. The break of the
// last line is content here, since no delimiter follows it.
TEST(MimePartDecoder, StoredMessageWithoutFinalDotEndsAtItsEnd) {
    TRkMessageDecoderMIME decoder;
    SetSourceText(decoder, "Content-Type: text/plain\r\n\r\nlast line\r\n");
    decoder.ReadPartHeader();
    const TBody body = ReadBody(decoder);
    EXPECT_EQ(body.bytes, "last line\r\n");
    EXPECT_TRUE(body.messageEnd);
}

// A start is recognized only against the boundary on the message's stack, so the same line is
// plain text until one is pushed. Case is ignored and blanks may follow, but any other text after
// the boundary rules the line out.
TEST(MimePartDecoder, DetectsPartStarts) {
    TRkMessage message;
    EXPECT_EQ(TRkMessageDecoderMIME::DetectStart(message, "--b"), nullptr) << "no boundary yet";
    message.BoundaryStack().PushBoundary("b", -1);
    EXPECT_NE(TRkMessageDecoderMIME::DetectStart(message, "--B"), nullptr);
    EXPECT_NE(TRkMessageDecoderMIME::DetectStart(message, "--b \t"), nullptr)
        << "transport padding";
    EXPECT_EQ(TRkMessageDecoderMIME::DetectStart(message, "--b x"), nullptr);
    EXPECT_EQ(TRkMessageDecoderMIME::DetectStart(message, "text"), nullptr);
}

// After "begin", in any case, come three octal digits, or four as in 0644, and then a blank. "684"
// fails because 8 is not octal. The blank is required but the name is not: "begin 644 " starts a
// block with an empty name and "begin 644" starts none. Names are cleaned as for MIME parts.
TEST(UuePartDecoder, DetectsBeginLines) {
    TRkMessage message;
    const struct {
        const char* line;
        const char* fileName;  // null: no block starts
    } cases[] = {
        {"begin 644 a.txt", "a.txt"},
        {"BEGIN 600 name with spaces ", "name_with_spaces_"},
        {"begin 644 ../../evil.txt", "evil.txt"},
        {"begin 644 \xE6\x8A\xA5\xE5\x91\x8A.txt", "\u62a5\u544a.txt"},
        {"begin 644 ", ""},
        {"begin 0644 a.txt", "a.txt"},
        {"begin 644a.txt", nullptr},
        {"begin 64 a.txt", nullptr},
        {"begin 06444 a.txt", nullptr},
        {"begin 684 a.txt", nullptr},
        {"begin abc a.txt", nullptr},
        {"begin 644", nullptr},
        {"begins 644 a.txt", nullptr},
    };
    for (const auto& c : cases) {
        auto decoder = TRkMessageDecoderUUE::DetectStart(message, c.line);
        if (c.fileName == nullptr) {
            EXPECT_EQ(decoder, nullptr) << c.line;
            // There is no decoder to ask for a name or kind in these rows.
            continue;
        }
        ASSERT_NE(decoder, nullptr) << c.line;
        EXPECT_EQ(decoder->PartFileName(), c.fileName);
        EXPECT_EQ(decoder->PartKind(), pkAttachment);
    }
}

// The first character of a data line gives its byte count, and the first line decides the scheme.
// In uue "#" is 35 - 32 = 3, and "86)C" decodes to "abc". In xxe "h" stands for 45, the length of
// the expected text. A block cut off by the dot line keeps its bytes and reports an error. An
// empty first line ends the block before a scheme is chosen, so CodingName stays empty.
TEST(UuePartDecoder, DecodesBlocks) {
    const struct {
        const char* name;
        const char* lines;
        const char* expected;
        const char* coding;
        bool messageEnd;
        const char* left;  // what the block leaves for the reader
        const char* error;
    } cases[] = {
        {"uue", "#86)C\r\n`\r\nend\r\nafter\r\n", "abc", "UUE", false, "after", ""},
        {"uue with trailing spaces lost", "#86)C\r\n \r\nEND \r\n.\r\n", "abc", "UUE", false, ".",
         ""},
        {"xxe", "hO4JgP4wURqxmP4Eg65FcOLAUOLAUMG+oBGpWSLFZ65VsNG-gOKtZ6G2V6G2V\r\n+\r\nend\r\n",
         "hello world, this is a 45-byte xxe line!!!!!!", "XXE", false, "", ""},
        {"not closed before the end", "#86)C\r\n.\r\nnext\r\n", "abc", "UUE", true, "next",
         "Uuencoded block without its end line."},
        {"empty first data line", "\r\n#86)C\r\nend\r\n", "", "", false, "#86)C", ""},
    };
    for (const auto& c : cases) {
        TRkMessage message;
        auto decoder = TRkMessageDecoderUUE::DetectStart(message, "begin 644 a.txt");
        ASSERT_NE(decoder, nullptr);
        SetSourceText(*decoder, c.lines);
        TMemoryStream* source = static_cast<TMemoryStream*>(decoder->Source());
        const TBody body = ReadBody(*decoder);
        EXPECT_EQ(body.bytes, c.expected) << c.name;
        EXPECT_EQ(static_cast<TRkMessageDecoderUUE&>(*decoder).CodingName(), c.coding) << c.name;
        EXPECT_EQ(body.messageEnd, c.messageEnd) << c.name;
        EXPECT_EQ(body.next, nullptr) << c.name;
        // What remains shows how far the block was read. The end line is consumed, while the line
        // after it is left for whoever reads on.
        EXPECT_EQ(ReadLineFromStream(*source, -1, false), c.left) << c.name;
        EXPECT_EQ(decoder->ContentError(), c.error) << c.name;
    }
}

// A first line that fits neither scheme raises, unlike a missing end line, which only sets
// ContentError. The back-quote line that may close the data is not accepted as the first line
// either.
TEST(UuePartDecoder, RejectsAnUnknownScheme) {
    for (const char* firstLine : {"`\r\n", "a\r\n", "V\r\n"}) {
        TRkMessage message;
        auto decoder = TRkMessageDecoderUUE::DetectStart(message, "begin 644 a.txt");
        SetSourceText(*decoder, std::string(firstLine) + "end\r\n");
        TMemoryStream out;
        bool messageEnd = false;
        try {
            decoder->ReadPartBody(out, messageEnd);
            // A non-fatal failure lets the loop go on to the remaining first lines.
            ADD_FAILURE() << "no error for " << firstLine;
        } catch (const ERkException& e) {
            EXPECT_STREQ(e.what(), "Unrecognized UUE encoding scheme.");
        }
    }
}

}  // namespace
}  // namespace rook
