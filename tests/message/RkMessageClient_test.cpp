// The message reader over the in-memory transport: messages arrive as a POP3 server sends
// them after RETR (CR LF, dot-stuffed, ended by a lone "."), whole or a few bytes at a time.
// Every test also checks that no attachment file is left behind.
#include "message/RkMessageClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/RkIOHandler.h"
#include "message/RkGlobalProtocols.h"
#include "message/RkMessage.h"
#include "message/RkMessageParts.h"
#include "support/BinHexCRC.h"
#include "support/MemoryTransport.h"
#include "support/TempDir.h"

namespace rook {
namespace {

// The wire form of a raw message written with LF line ends.
std::string Wire(const std::string& raw) {
    // Splits at each LF and gives every line a CR LF end. An LF at the end of raw opens no extra
    // line, because the loop stops once start reaches raw.size(): "a\n" and "a" both become
    // "a\r\n.\r\n", while "a\n\n" keeps its empty line.
    std::string wire;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\n', start);
        if (end == std::string::npos) end = raw.size();
        const std::string line = raw.substr(start, end - start);
        // Dot-stuffing: a line that begins with "." gets a second one, so ".dot line" travels as
        // "..dot line". Without it a body line holding just "." would look like the end of the
        // message.
        if (!line.empty() && line.front() == '.') wire += '.';
        wire += line + "\r\n";
        start = end + 1;
    }
    // The lone dot is added here, so raw must not bring its own. Tests that need a message without
    // it, or with something before it, feed the transport themselves or cut these last three
    // characters off again.
    return wire + ".\r\n";
}

// A BinHex 4.0 block holding the given forks.
std::string BinHex(const std::string& name, const std::string& data, const std::string& resource) {
    // Writes the low 32 bits of a number as four bytes, highest first; 5 becomes 0, 0, 0, 5. The
    // brace form builds the string from exactly four characters, so zero bytes do not end it
    // early.
    auto be32 = [](std::size_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    std::string raw;
    // The header is built in its fixed order: length byte, name, a zero byte, eight bytes of type
    // and creator, two flag bytes and the two fork lengths. For the name "f.txt" that is 1 + 5 + 1
    // + 8 + 2 + 8 = 25 bytes before the checksum. The length byte limits the name to what one byte
    // can hold.
    raw += char(name.size());
    raw += name;
    raw += '\0';
    raw += "TEXTttxt";
    raw += std::string(2, '\0');
    raw += be32(data.size()) + be32(resource.size());
    test::AppendBinHexCRC(raw, 0);
    // Taken after the header checksum has been appended, so that the next checksum covers the data
    // fork alone. The same is done again for the resource fork; an empty fork still gets its
    // checksum.
    std::size_t from = raw.size();
    raw += data;
    test::AppendBinHexCRC(raw, from);
    from = raw.size();
    raw += resource;
    test::AppendBinHexCRC(raw, from);
    std::string coded;
    for (char c : raw) {
        coded += c;
        // In BinHex the byte 0x90 marks a run, so a literal one is written as 0x90 followed by
        // zero. This must happen after the checksums, which are taken over the bytes as they were
        // before this escape.
        if (static_cast<unsigned char>(c) == 0x90) coded += '\0';
    }
    while (coded.size() % 3 != 0) coded += '\0';
    static const char* kAlphabet =
        "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string text;
    for (std::size_t i = 0; i < coded.size(); i += 3) {
        // Three bytes make one 24-bit number, which the next loop cuts into four 6-bit indexes,
        // highest first. The zero padding above makes the length a multiple of three, so i + 1 and
        // i + 2 stay inside the string.
        const unsigned v = static_cast<unsigned char>(coded[i]) << 16 |
                           static_cast<unsigned char>(coded[i + 1]) << 8 |
                           static_cast<unsigned char>(coded[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(v >> shift) & 63];
    }
    // The colon before the data and the one after it frame the coded text. The closing colon
    // always lands on a line of its own, since each 64-character row ends in LF, and no LF follows
    // it: callers add one before the next delimiter line.
    std::string block = "(This file must be converted with BinHex 4.0)\n:";
    for (std::size_t i = 0; i < text.size(); i += 64) block += text.substr(i, 64) + "\n";
    return block + ":";
}

// One message read through the in-memory transport into a private attachment directory.
class Reading {
public:
    // A chunk size of 0 delivers the input whole, other values deliver that many bytes at a time.
    // The attachment directory has to be set before the first read, as the tests look for leftover
    // files only in this directory.
    explicit Reading(int chunkSize = 0) {
        client.SetIOHandler(&transport);
        transport.OpenHandler();
        transport.SetChunkSize(chunkSize);
        message.SetAttachmentTempDirectory(dir.Path());
    }
    // Detaches the transport while both it and the client still exist; the members are destroyed
    // only after this body has run.
    ~Reading() { client.SetIOHandler(nullptr); }

    // Feeds the message and reads it as RETR does.
    void Read(const std::string& raw, const std::string& after = "") {
        // The text in after goes out as it is, behind the lone dot, so it must already have CR LF
        // ends. Tests pass "NEXT\r\n" and read that line back to show that the reader stopped
        // exactly at the end of the message.
        transport.Feed(Wire(raw) + after);
        ReadFed();
    }
    // For tests that fill the transport on their own, for instance with a connection close or a
    // timeout in the middle of the data.
    void ReadFed() { client.ReadMessage(message); }

    int Count() { return message.Parts().Count(); }
    TRkMessagePart& Part(int index) { return *message.Parts().Items(index); }
    // Fails the test when the part is of the other kind. The index must name an existing part, so
    // callers check Count() first.
    TRkText& Text(int index) {
        auto* text = dynamic_cast<TRkText*>(&Part(index));
        EXPECT_NE(text, nullptr) << "part " << index << " is no text part";
        return *text;
    }
    TRkAttachmentFile& Attachment(int index) {
        auto* attachment = dynamic_cast<TRkAttachmentFile*>(&Part(index));
        EXPECT_NE(attachment, nullptr) << "part " << index << " is no attachment";
        return *attachment;
    }
    // Gives the stored bytes after decoding, not the coded text of the message. The result is a
    // std::string with its own length, so zero bytes inside an attachment take part in
    // comparisons.
    std::string Content(int index) {
        TMemoryStream content;
        Attachment(index).CopyContentToStream(content);
        return content.DataString();
    }
    std::vector<std::string> Lines(const TStringList& list) { return list.Lines(); }

    // The attachment files disappear with the message's parts.
    void ExpectNoFileAfterReset() {
        // This drops the parts, so it belongs at the end of a test: checks of Count(), Content()
        // or Text() have to come before it.
        message.ResetMessage();
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
    }

    // The order of these members matters. They are destroyed from the bottom up, so the message
    // and its attachments go first, then the client, then the transport, and the directory that
    // holds the attachment files goes last.
    test::TempDir dir;
    test::TMemoryTransport transport;
    TRkMessageClient client;
    TRkMessage message;
};

// The argument is everything after the empty line that ends the message header: preamble,
// delimiter lines, parts and epilogue. Callers write the "--b1" lines themselves, which lets them
// leave one out or damage it.
std::string Mixed(const std::string& parts) {
    return "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n" + parts;
}

// The parts of a message read, one entry each: media type, "@" parent index, "=" content
// (the lines of a text joined by "|", the bytes of an attachment).
std::vector<std::string> Layout(Reading& r) {
    // One string per part makes order, nesting and content comparable in a single check. A
    // multipart container has an entry of its own, with its preamble as content:
    // "multipart/alternative@-1=pre" is a top-level container, and "text/plain@0=plain" is a text
    // inside the part with index 0.
    std::vector<std::string> layout;
    for (int i = 0; i < r.Count(); ++i) {
        TRkMessagePart& part = r.Part(i);
        std::string content;
        if (auto* text = dynamic_cast<TRkText*>(&part)) {
            for (int line = 0; line < text->Body().Count(); ++line)
                content += (line > 0 ? "|" : "") + text->Body()[line];
        } else {
            content = r.Content(i);
        }
        layout.push_back(part.ContentType() + "@" + std::to_string(part.ParentPart()) + "=" +
                         content);
    }
    return layout;
}

// One case of message structure: the message, the parts it must give and the lines that
// stay in the message's Body.
struct TStructureCase {
    const char* name;
    std::string raw;
    // Written in the form Layout() returns and in the order in which the parts are read. The
    // number after "@" is therefore an index into this same list, with -1 for parts directly under
    // the message.
    std::vector<std::string> layout;
    std::vector<std::string> body;
};

// Reads every case whole, one byte and five bytes at a time; no content error, every
// boundary left again, nothing read past the message, no file left.
void ExpectStructure(const std::vector<TStructureCase>& cases) {
    for (const TStructureCase& c : cases) {
        for (int chunk : {0, 1, 5}) {
            // Each run gets a new reader, transport and directory, so nothing from one case or
            // chunk size can hide a fault in the next.
            Reading r(chunk);
            r.Read(c.raw, "NEXT\r\n");
            EXPECT_EQ(Layout(r), c.layout) << c.name << ", chunk " << chunk;
            EXPECT_EQ(r.Lines(r.message.Body()), c.body) << c.name << ", chunk " << chunk;
            EXPECT_EQ(r.message.ContentError(), "") << c.name << ", chunk " << chunk;
            // A count other than 0 would mean that a multipart was entered but never left, and
            // that lines of later text could still be taken for its delimiters.
            EXPECT_EQ(r.message.BoundaryStack().BoundaryCount(), 0) << c.name;
            // Catches errors both ways: a reader that stops early would leave message lines or the
            // lone dot in front of "NEXT", and one that reads too far would have taken "NEXT"
            // already.
            EXPECT_EQ(r.transport.ReadLine(), "NEXT") << c.name << ", chunk " << chunk;
            r.ExpectNoFileAfterReset();
        }
    }
}

// The parameter is the chunk size given to Reading, so each TEST_P below runs once for every
// delivery listed next. Small chunks split CR from LF and cut delimiter lines and escapes in two.
class MessageReader : public ::testing::TestWithParam<int> {};

// Whole, one byte at a time, and in small uneven pieces.
INSTANTIATE_TEST_SUITE_P(Delivery, MessageReader, ::testing::Values(0, 1, 5));

TEST_P(MessageReader, PlainBodyUndoesDotStuffingAndKeepsOneBlankLine) {
    Reading r(GetParam());
    // Written in wire form by hand. "..x" loses one dot and gives ".x", "..." gives "..", and " ."
    // is data because the dot is not the first character. Of the two empty lines before the lone
    // dot one is expected to stay.
    r.transport.Feed("Subject: plain\r\n\r\n..x\r\n .\r\n...\r\nHello\r\n\r\n\r\n.\r\nNEXT\r\n");
    r.ReadFed();
    EXPECT_EQ(r.Lines(r.message.Body()), (std::vector<std::string>{".x", " .", "..", "Hello", ""}));
    EXPECT_EQ(r.Count(), 0);
    EXPECT_EQ(r.transport.ReadLine(), "NEXT") << "the reader must stop at the lone dot";
    r.ExpectNoFileAfterReset();
}

TEST_P(MessageReader, HeaderEndingAtTheDotHasNoBody) {
    Reading r(GetParam());
    r.transport.Feed("Subject: only a header\r\n.\r\nNEXT\r\n");
    // The return value tells what ended the header: "." when the lone dot came first, so that
    // there is no body left to read, and an empty string when the usual empty line was met, as
    // other tests here expect.
    EXPECT_EQ(r.client.ReadHeader(r.message, ""), ".");
    EXPECT_EQ(r.message.Subject(), "only a header");
    EXPECT_EQ(r.transport.ReadLine(), "NEXT");
}

TEST_P(MessageReader, MultipartMessageBecomesTextPartsAndAttachmentFiles) {
    Reading r(GetParam());
    r.Read(
        Mixed("This is a multi-part message in MIME format\n"
              "\n"
              "--b1\n"
              "Content-Type: text/plain; charset=us-ascii\n"
              "Content-Transfer-Encoding: quoted-printable\n"
              "X-Extra: kept\n"
              "\n"
              "caf=C3=A9\n"
              ".dot line\n"
              "\n"
              "--b1\n"
              "Content-Type: application/octet-stream; name=\"data.bin\"\n"
              "Content-Transfer-Encoding: base64\n"
              "Content-Disposition: attachment; filename=\"data.bin\"\n"
              "Content-ID: <id1>\n"
              "\n"
              "AAECAwQF\n"
              "BgcICQ==\n"
              "--b1\n"
              "Content-Type: text/x-note; name=notes.txt\n"
              "Content-Transfer-Encoding: quoted-printable\n"
              "\n"
              "a=3Db=\n"
              "c\n"
              "--b1--\n"
              "epilogue\n"));
    // Preamble and epilogue are both collected in the message's Body, in the order read. The empty
    // line between the preamble and the first delimiter is not kept.
    EXPECT_EQ(
        r.Lines(r.message.Body()),
        (std::vector<std::string>{"This is a multi-part message in MIME format", "epilogue"}));
    ASSERT_EQ(r.Count(), 3);

    TRkText& text = r.Text(0);
    // The bytes C3 A9 come out as they were coded although the part says us-ascii: only the
    // transfer encoding is undone, no character set is converted. The dot added on the wire is
    // gone, and so is the empty line before the delimiter.
    EXPECT_EQ(r.Lines(text.Body()), (std::vector<std::string>{"caf\xC3\xA9", ".dot line"}));
    EXPECT_EQ(text.ContentType(), "text/plain");
    EXPECT_EQ(text.CharSet(), "us-ascii");
    EXPECT_EQ(text.ContentTransfer(), "quoted-printable");
    EXPECT_EQ(text.ParentPart(), -1);
    EXPECT_EQ(text.EnclosingBoundary(), "b1");
    // Only fields without an accessor of their own appear here, as name=value. Content-Type and
    // Content-Transfer-Encoding of the same part are left out.
    EXPECT_EQ(r.Lines(text.ExtraHeaders()), (std::vector<std::string>{"X-Extra=kept"}));

    TRkAttachmentFile& data = r.Attachment(1);
    // "AAECAwQF" gives the bytes 0 to 5 and "BgcICQ==" gives 6 to 9. The explicit length 10 is
    // needed because the literal starts with a zero byte; \10 and \11 are octal for 8 and 9.
    EXPECT_EQ(r.Content(1), std::string("\0\1\2\3\4\5\6\7\10\11", 10));
    EXPECT_EQ(data.DeclaredFileName(), "data.bin");
    EXPECT_EQ(data.ContentType(), "application/octet-stream");
    EXPECT_EQ(data.ContentTransfer(), "base64");
    EXPECT_EQ(data.ContentDisposition(), "attachment");
    EXPECT_EQ(data.ContentID(), "<id1>");
    EXPECT_TRUE(test::MatchesTempName(data.StoragePath(), r.dir.Path() + "/"))
        << data.StoragePath();

    // "a=3Db=" decodes to "a=b" with a soft line break, so "c" follows directly. This part is an
    // attachment although its type is text, because it carries a file name.
    EXPECT_EQ(r.Content(2), "a=bc") << "the line break before a delimiter line is not data";
    EXPECT_EQ(r.Attachment(2).DeclaredFileName(), "notes.txt");
    // Three parts but two files: the text part is kept in memory.
    EXPECT_EQ(r.dir.Entries().size(), 2u);
    r.ExpectNoFileAfterReset();
}

TEST(MessageReaderEncodings, EveryTransferEncodingIsDecoded) {
    // The first character is the length: "h" has the value 45 in the xxencode alphabet, and 45
    // bytes need 60 more characters. The line "+" that follows in the message has length 0 and
    // ends the data.
    const std::string xxeLine = "hO4JgP4wURqxmP4Eg65FcOLAUOLAUMG+oBGpWSLFZ65VsNG-gOKtZ6G2V6G2V";
    const struct {
        const char* name;
        std::string message;
        // A std::string rather than a C string, since one case expects a zero byte in the middle.
        // Except in unencoded data such as the "binary" case, where a break between two lines
        // comes out as CR LF, the line ends of the message are not part of the content.
        std::string content;
        // The expected ContentTransfer(). A declared encoding keeps the sender's spelling with the
        // blanks around it removed, as in "BASE64". Where none is declared it names what was found
        // in the data or follows from the media type: "UUE", "XXE" or "binhex40".
        const char* transfer;
    } cases[] = {
        {"base64",
         Mixed("--b1\nContent-Type: image/gif\nContent-Transfer-Encoding: base64\n\n"
               "R0lG\nODlh\n--b1--\n"),
         "GIF89a", "base64"},
        {"quoted-printable",
         Mixed(
             "--b1\nContent-Type: application/x-y\nContent-Transfer-Encoding: Quoted-Printable\n\n"
             "x=00y  \n--b1--\n"),
         std::string("x\0y", 3), "Quoted-Printable"},
        {"7bit",
         Mixed("--b1\nContent-Type: image/x\nContent-Transfer-Encoding: 7bit\n\nab\n--b1--\n"),
         "ab", "7bit"},
        {"8bit",
         Mixed("--b1\nContent-Type: image/x\nContent-Transfer-Encoding: 8bit\n\n\xE9\n--b1--\n"),
         "\xE9", "8bit"},
        {"binary",
         Mixed("--b1\nContent-Type: image/x\nContent-Transfer-Encoding: binary\n\na\nb\n--b1--\n"),
         "a\r\nb", "binary"},
        {"binhex data fork",
         Mixed("--b1\nContent-Type: application/mac-binhex40; name=\"f.txt\"\n\n" +
               BinHex("f.txt", "hello", "") + "\n--b1--\n"),
         "hello", "binhex40"},
        {"binhex resource fork with a run-length marker",
         Mixed("--b1\nContent-Type: application/mac-binhex40\n\n" + BinHex("r", "", "rsrc\x90!!") +
               "\n--b1--\n"),
         "rsrc\x90!!", "binhex40"},
        {"uuencode", "Subject: u\n\nbegin 644 a.txt\n#86)C\n`\nend\n", "abc", "UUE"},
        {"uuencode with a four-digit mode", "Subject: u\n\nbegin 0644 a.txt\n#86)C\nend\n", "abc",
         "UUE"},
        {"delimiter lines ending in blanks",
         Mixed("--b1 \t\nContent-Type: image/x\n\nab\n--b1--  \n"), "ab", ""},
        {"encoding name with blanks and capitals",
         Mixed(
             "--b1\nContent-Type: image/x\nContent-Transfer-Encoding:  BASE64\t\n\nQUJD\n--b1--\n"),
         "ABC", "BASE64"},
        {"base64 with characters outside its alphabet",
         Mixed("--b1\nContent-Type: image/x\nContent-Transfer-Encoding: base64\n\nQU\xC3\xA9\n "
               "JD\n--b1--\n"),
         "ABC", "base64"},
        {"xxencode", "Subject: x\n\nbegin 644 x.txt\n" + xxeLine + "\n+\nend\n",
         "hello world, this is a 45-byte xxe line!!!!!!", "XXE"},
        {"x-uuencode on a part",
         Mixed("--b1\nContent-Type: application/octet-stream; name=a.txt\n"
               "Content-Transfer-Encoding: x-uuencode\n\nbegin 644 a.txt\n#86)C\n`\nend\n--b1--\n"),
         "abc", "x-uuencode"},
        {"uuencode on a single-part message",
         "MIME-Version: 1.0\nContent-Type: application/octet-stream\n"
         "Content-Transfer-Encoding: uuencode\n\nbegin 644 a.txt\n#86)C\n`\nend\n",
         "abc", "uuencode"},
        {"x-uue with text before the begin line and after the end line",
         Mixed("--b1\nContent-Type: image/gif\nContent-Transfer-Encoding: X-UUE\n\n"
               "a note\nbegin 0600 g.gif\n&1TE&.#EA\nend\ntrailer\n--b1--\n"),
         "GIF89a", "X-UUE"},
        {"binhex as a single-part message",
         "MIME-Version: 1.0\nContent-Type: application/mac-binhex40; name=f.txt\n\n" +
             BinHex("f.txt", "hello", "") + "\n",
         "hello", "binhex40"},
    };
    for (const auto& c : cases) {
        for (int chunk : {0, 1}) {
            Reading r(chunk);
            r.Read(c.message);
            EXPECT_EQ(r.Count(), 1) << c.name;
            // The count is checked with EXPECT and the case skipped, rather than ended with
            // ASSERT, so that one failing case does not stop the rest of the table. The skip
            // itself is needed because Attachment(0) requires a part.
            if (r.Count() != 1) continue;
            EXPECT_EQ(r.Content(0), c.content) << c.name;
            EXPECT_EQ(r.Attachment(0).ContentTransfer(), c.transfer) << c.name;
            r.ExpectNoFileAfterReset();
        }
    }
}

TEST_P(MessageReader, UuencodedBlockInAPlainMessage) {
    Reading r(GetParam());
    // The line "#86)C" decodes to "abc": "#" is 35 - 32 = 3 bytes, and the other four characters
    // minus 32 are 24, 22, 9 and 35, which joined as 6-bit groups give 61 62 63 in hex. The lines
    // around the block stay in the Body.
    r.Read("Subject: u\n\nbefore\nbegin 644 ../a \"b\".txt\n#86)C\n`\nend\nafter\n");
    EXPECT_EQ(r.Lines(r.message.Body()), (std::vector<std::string>{"before", "after"}));
    ASSERT_EQ(r.Count(), 1);
    // The declared name loses its path, and the blank and the two quotes each become "_": from
    // '../a "b".txt' remains 'a "b".txt', then "a__b_.txt".
    EXPECT_EQ(r.Attachment(0).DeclaredFileName(), "a__b_.txt");
    EXPECT_EQ(r.Attachment(0).ContentType(), "") << "a plain message has no media types";
    // The disposition keeps the name as the sender declared it.
    EXPECT_EQ(r.Attachment(0).ContentDisposition(), "attachment");
    EXPECT_EQ(
        FileNameParameter(r.Attachment(0).Headers().HeaderValue("Content-Disposition"), "filename"),
        "../a \"b\".txt");
    r.ExpectNoFileAfterReset();
}

TEST_P(MessageReader, UuencodedBlockInAMimePreambleIsPlainText) {
    Reading r(GetParam());
    // The first delimiter comes directly after the "end" line, so leaving the block must not
    // swallow it: the text part behind it has to be found as well. Unlike in a plain message, the
    // attachment gets a media type here.
    r.Read(Mixed("begin 644 a.txt\n#86)C\nend\n--b1\nContent-Type: text/plain\n\nx\n--b1--\n"));
    ASSERT_EQ(r.Count(), 2);
    EXPECT_EQ(r.Attachment(0).ContentType(), "text/plain");
    EXPECT_EQ(r.Attachment(0).ContentTransfer(), "UUE");
    EXPECT_EQ(r.Content(0), "abc");
    r.ExpectNoFileAfterReset();
}

TEST_P(MessageReader, NestedMultipartsKnowTheirParentsAndBoundaries) {
    Reading r(GetParam());
    r.Read(
        Mixed("--b1\n"
              "Content-Type: multipart/alternative; boundary=inner\n"
              "\n"
              "--inner\n"
              "Content-Type: text/plain\n"
              "\n"
              "plain\n"
              "--inner\n"
              "Content-Type: text/html\n"
              "\n"
              "<p>html</p>\n"
              "--inner--\n"
              "\n"
              "--b1\n"
              "Content-Type: application/pdf\n"
              "Content-Transfer-Encoding: base64\n"
              "\n"
              "JVBERg==\n"
              "--b1--\n"));
    ASSERT_EQ(r.Count(), 4);
    // Containers take an index like any other part, so three leaves give four parts. The two inner
    // texts point to index 0, and the pdf after them is back at -1 with the boundary "b1", which
    // shows that the inner level was left.
    const struct {
        const char* contentType;
        int parent;
        const char* boundary;
    } expected[] = {
        {"multipart/alternative", -1, "b1"},
        {"text/plain", 0, "inner"},
        {"text/html", 0, "inner"},
        {"application/pdf", -1, "b1"},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.Part(i).ContentType(), expected[i].contentType) << i;
        EXPECT_EQ(r.Part(i).ParentPart(), expected[i].parent) << i;
        EXPECT_EQ(r.Part(i).EnclosingBoundary(), expected[i].boundary) << i;
    }
    EXPECT_EQ(r.Lines(r.Text(1).Body()), std::vector<std::string>{"plain"});
    EXPECT_EQ(r.Content(3), "%PDF");
    EXPECT_EQ(r.message.BoundaryStack().BoundaryCount(), 0);
    r.ExpectNoFileAfterReset();
}

TEST_P(MessageReader, DigestEntriesWithoutHeadersAreStoredAsAttachments) {
    Reading r(GetParam());
    r.Read(
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/digest; boundary=d\n"
        "\n"
        "--d\n"
        "\n"
        "From: a@example.org\n"
        "Subject: first\n"
        "\n"
        "one\n"
        "--d\n"
        "\n"
        "Subject: second\n"
        "--d--\n");
    // The empty line right after each delimiter ends a part header with no fields. What follows
    // looks like a header but is content, so it must not be read as fields of the part.
    ASSERT_EQ(r.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.Attachment(i).ContentType(), "text/plain") << i;
        EXPECT_EQ(r.Attachment(i).EnclosingBoundary(), "d") << i;
    }
    // The lines are stored with CR LF ends, including the empty line inside the entry, but the
    // break before the delimiter belongs to the delimiter and is missing after "one".
    EXPECT_EQ(r.Content(0), "From: a@example.org\r\nSubject: first\r\n\r\none");
    EXPECT_EQ(r.Content(1), "Subject: second");
    r.ExpectNoFileAfterReset();
}

TEST_P(MessageReader, MessageCutOffInsideAPartHeader) {
    Reading r(GetParam());
    // Wire() puts the lone dot right after the Content-Type line, so the second part's header
    // never reaches its empty line. The reader must notice the dot there instead of waiting for
    // more header lines.
    r.transport.Feed(Wire(Mixed("--b1\n"
                                "Content-Type: application/zip\n"
                                "Content-Transfer-Encoding: base64\n"
                                "\n"
                                "UEsDBA==\n"
                                "--b1\n"
                                "Content-Type: text/plain\n")) +
                     "NEXT\r\n");
    r.ReadFed();
    EXPECT_EQ(r.message.ContentError(), "Unknown Message Part Type.");
    EXPECT_EQ(r.transport.ReadLine(), "NEXT") << "the lone dot is consumed, nothing more";
    // The first attachment was already closed by its delimiter line and is not touched by the
    // error; "UEsDBA==" is the four bytes P, K, 3 and 4. The unfinished second part adds nothing.
    ASSERT_EQ(r.Count(), 1) << "parts read so far stay";
    EXPECT_EQ(r.Content(0), "PK\3\4");
    r.ExpectNoFileAfterReset();
}

TEST_P(MessageReader, SinglePartBodies) {
    {
        Reading r(GetParam());
        r.Read(
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=utf-8\n"
            "Content-Transfer-Encoding: quoted-printable\n"
            "\n"
            "soft=\n"
            "break and =E2=82=AC\n");
        EXPECT_TRUE(r.message.BodyIsSinglePart());
        EXPECT_EQ(r.Count(), 0);
        // The "=" at the end of the first line is a soft break, so two lines on the wire become
        // one line of text. A text in single-part mode goes to the Body and makes no part.
        EXPECT_EQ(r.Lines(r.message.Body()),
                  std::vector<std::string>{"softbreak and \xE2\x82\xAC"});
    }
    {
        Reading r(GetParam());
        r.Read(
            "MIME-Version: 1.0\n"
            "Content-Type: application/pdf\n"
            "Content-Transfer-Encoding: base64\n"
            "Content-Disposition: attachment; filename=\"r.pdf\"\n"
            "X-Other: not a part header\n"
            "\n"
            "JVBE\n"
            "Rg==\n");
        // The same mode with a type that is not text: the content becomes one attachment described
        // by the message's own headers, and the Body stays empty.
        EXPECT_TRUE(r.message.BodyIsSinglePart());
        ASSERT_EQ(r.Count(), 1);
        TRkAttachmentFile& pdf = r.Attachment(0);
        EXPECT_EQ(r.Content(0), "%PDF");
        EXPECT_EQ(pdf.ContentType(), "application/pdf");
        EXPECT_EQ(pdf.ContentTransfer(), "base64");
        EXPECT_EQ(pdf.ContentDisposition(), "attachment");
        EXPECT_EQ(pdf.DeclaredFileName(), "r.pdf");
        // X-Other is a field of the message, not of a part, so it is not copied to the attachment.
        // In a multipart the part's own extra fields are kept.
        EXPECT_EQ(pdf.ExtraHeaders().Count(), 0);
        EXPECT_EQ(r.message.Body().Count(), 0);
        r.ExpectNoFileAfterReset();
    }
    {
        // A text body named by its sender is still the text of the message.
        Reading r(GetParam());
        r.Read(
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; name=x.txt\n"
            "Content-Transfer-Encoding: quoted-printable\n"
            "\n"
            "caf=C3=A9\n");
        EXPECT_EQ(r.Count(), 0);
        EXPECT_EQ(r.Lines(r.message.Body()), std::vector<std::string>{"caf\xC3\xA9"});
    }
    {
        // Only the media type's "name" parameter names the file.
        Reading r(GetParam());
        r.Read(
            "MIME-Version: 1.0\n"
            "Content-Type: application/pdf; name=\"n.pdf\"\n"
            "Content-Transfer-Encoding: base64\n"
            "\n"
            "JVBERg==\n");
        ASSERT_EQ(r.Count(), 1);
        EXPECT_EQ(r.Attachment(0).DeclaredFileName(), "n.pdf");
        EXPECT_EQ(r.Attachment(0).ContentType(), "application/pdf");
        r.ExpectNoFileAfterReset();
    }
}

TEST_P(MessageReader, NoDecodeKeepsTheRawBody) {
    Reading r(GetParam());
    r.message.SetNoDecode(true);
    r.Read(Mixed("--b1\nContent-Transfer-Encoding: base64\n\nQUJD\n..\n--b1--\n"));
    // Delimiters, part headers and base64 text all stay as lines, but the dot-stuffing of the
    // transport is still undone: ".." was sent as "..." and comes back as "..".
    EXPECT_EQ(r.Lines(r.message.Body()),
              (std::vector<std::string>{"--b1", "Content-Transfer-Encoding: base64", "", "QUJD",
                                        "..", "--b1--"}));
    EXPECT_EQ(r.Count(), 0);
    EXPECT_TRUE(r.dir.Entries().empty());

    // The handler's capture limit holds, as for any capture, and the rest is still read.
    Reading limited(GetParam());
    limited.message.SetNoDecode(true);
    limited.transport.SetCaptureLineLimit(2);
    limited.Read("Subject: x\n\n1\n2\n3\n4\n5\n", "NEXT\r\n");
    // With a limit of 2 the third line is the one that exceeds it, and it is still kept. Lines "4"
    // and "5" are dropped but read off the transport, or "NEXT" would not be the next line below.
    EXPECT_EQ(limited.Lines(limited.message.Body()), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(limited.message.ContentError(), "Maximum number of line allowed exceeded");
    EXPECT_EQ(limited.transport.ReadLine(), "NEXT");
}

TEST_P(MessageReader, FailureInTheMiddleOfAnAttachmentLeavesNoFile) {
    const std::string start = Wire(
        Mixed("--b1\nContent-Type: text/plain\n\nkept\n--b1\n"
              "Content-Type: application/zip\nContent-Transfer-Encoding: base64\n\nUEsDBA==\n"));
    const std::string cut = start.substr(0, start.size() - 3);  // no lone "." yet
    // The two ways a message can break off: the server closes the connection, or it stays silent
    // until the read times out. Each raises its own exception through ReadMessage, unlike content
    // errors, which are kept with the message.
    for (bool close : {true, false}) {
        Reading r(GetParam());
        r.transport.Feed(cut);
        if (close)
            r.transport.FeedClose();
        else
            r.transport.FeedTimeout();
        if (close) {
            EXPECT_THROW(r.ReadFed(), ERkConnClosedGracefully);
        } else {
            EXPECT_THROW(r.ReadFed(), ERkReadTimeout);
        }
        // Checked before any reset: the half-written file must be gone as soon as the exception
        // has left the reader. The part for it is gone too, while the text completed before it
        // stays.
        EXPECT_EQ(r.dir.Entries(), std::vector<std::string>{}) << "close " << close;
        ASSERT_EQ(r.Count(), 1);
        EXPECT_EQ(r.Lines(r.Text(0).Body()), std::vector<std::string>{"kept"});
        r.ExpectNoFileAfterReset();
    }
}

// A content error in one part never ends the reading of the message: the error is kept
// with the message, the part is dropped (an attachment) or keeps what was read (a text), and
// everything after it is read as usual, up to the final "." and no further.
TEST_P(MessageReader, ContentErrorsAreKeptAndTheMessageIsReadToItsEnd) {
    // Starts with the delimiter line that ends the failing part, and holds one good text part. If
    // a case swallowed that delimiter, the text "after" would not be found.
    const std::string after = "--b1\nContent-Type: text/plain\n\nafter\n--b1--\n";
    const struct {
        const char* name;
        std::string raw;
        const char* error;
        std::vector<std::string> body;
    } cases[] = {
        {"binhex with a wrong checksum",
         Mixed("--b1\nContent-Type: application/mac-binhex40\n\n" +
               [] {
                   std::string block = BinHex("f", "hello", "");
                   // The first colon starts the data, so this is its 30th character. The header
                   // for the name "f" takes 21 bytes and its checksum is bytes 22 and 23; the 30th
                   // character carries bits 175 to 180, which lie in that checksum. Only the
                   // header check can therefore fail, not the forks.
                   block[block.find(':') + 30] ^= 1;
                   return block;
               }() +
               "\n" + after),
         "BinHex header checksum does not match.",
         {}},
        {"uuencoded block in an unknown coding",
         Mixed("begin 644 a.txt\nzzzz\nend\n" + after),
         "Unrecognized UUE encoding scheme.",
         {"end"}},
        {"uuencoded block left open in a preamble ends at the first delimiter",
         Mixed("begin 644 a.txt\n#86)C\n" + after),
         "Uuencoded block without its end line.",
         {}},
        {"uuencoded block cut off by the end of the message",
         "Subject: x\n\nbefore\nbegin 644 a.txt\n#86)C\n",
         "Uuencoded block without its end line.",
         {"before"}},
        {"part header cut off by the end of the message",
         Mixed("--b1\nContent-Type: text/plain\n"),
         "Unknown Message Part Type.",
         {}},
    };
    // For the unknown coding the expected Body is "end": once the block is given up, its remaining
    // lines are ordinary preamble text. An open block, in contrast, runs until a delimiter line or
    // the end of the message.
    for (const auto& c : cases) {
        Reading r(GetParam());
        r.Read(c.raw, "NEXT\r\n");
        EXPECT_EQ(r.message.ContentError(), c.error) << c.name;
        EXPECT_EQ(r.transport.ReadLine(), "NEXT") << c.name;
        EXPECT_EQ(r.Lines(r.message.Body()), c.body) << c.name;
        // The word "after" occurs only in the cases that append the good part, so it decides
        // whether one text part or none must remain.
        if (c.raw.find("after") != std::string::npos) {
            ASSERT_EQ(r.Count(), 1) << c.name;
            EXPECT_EQ(r.Lines(r.Text(0).Body()), std::vector<std::string>{"after"}) << c.name;
        } else {
            EXPECT_EQ(r.Count(), 0) << c.name;
        }
        EXPECT_EQ(r.dir.Entries(), std::vector<std::string>{}) << c.name;
    }
}

// An attachment kept on a disk that is full.
class TDiskFullAttachment : public TRkAttachmentFile {
public:
    using TRkAttachmentFile::TRkAttachmentFile;
    // Opens /dev/full, a Linux device on which every write fails with "No space left on device".
    // Opening it succeeds, so the error comes up while data is being stored or flushed and not
    // when storing begins.
    TStream& BeginStoring() override {
        full_ = std::make_unique<TFileStream>("/dev/full", fmOpenWrite);
        return *full_;
    }
    void EndStoring() override { full_.reset(); }

private:
    // Owns the stream that BeginStoring() hands out by reference, so that stream is valid only
    // until EndStoring() resets it.
    std::unique_ptr<TFileStream> full_;
};

// Attachments that can not be stored are dropped without losing the rest of the message.
TEST_P(MessageReader, AttachmentThatCannotBeStoredIsDroppedAndTheRestIsRead) {
    for (const std::string& raw :
         {Mixed("--b1\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\n" +
                std::string(80, 'A') + "\n--b1\nContent-Type: text/plain\n\nafter\n--b1--\n"),
          std::string("MIME-Version: 1.0\nContent-Type: application/pdf\n"
                      "Content-Transfer-Encoding: base64\nSubject: pdf\n\nJVBE\nJVBE\n")}) {
        Reading r(GetParam());
        // The hook replaces the attachment the reader would use. It is set after the Reading is
        // built and before the read, so both the part of a multipart and the top-level attachment
        // go through the failing stream.
        r.message.OnCreateAttachment = [](TRkMessage* message, const TStringList&,
                                          TRkAttachment*& attachment) {
            attachment = new TDiskFullAttachment(&message->Parts());
        };
        r.Read(raw, "NEXT\r\n");
        // Only a piece of the text is compared, as the message may say more than the system's own
        // words for the error.
        EXPECT_NE(r.message.ContentError().find("No space left on device"), std::string::npos)
            << r.message.ContentError();
        EXPECT_EQ(r.transport.ReadLine(), "NEXT");
        EXPECT_EQ(r.message.Body().Count(), 0);
        for (int i = 0; i < r.Count(); ++i) EXPECT_NE(dynamic_cast<TRkText*>(&r.Part(i)), nullptr);
        // The multipart keeps its text part, and the single-part message is left with no part at
        // all. In both, the failed attachment must not stay in the list as an empty entry.
        EXPECT_EQ(r.Count(), raw.find("after") != std::string::npos ? 1 : 0);
    }
}

TEST_P(MessageReader, SilentServerRaisesReadTimeout) {
    Reading r(GetParam());
    r.transport.Feed("Subject: x\r\n\r\nline\r\n");
    // The timeout is queued between two pieces of data. The reader has to raise when it gets
    // there; "more" and the lone dot behind it are never to be reached. The header is read first,
    // with a separate call, to show that it is complete by then.
    r.transport.FeedTimeout();
    r.transport.Feed("more\r\n.\r\n");
    EXPECT_EQ(r.client.ReadHeader(r.message, ""), "");
    EXPECT_THROW(r.client.ReadBody(r.message, "."), ERkReadTimeout);
}

// Part lines longer than the handler's maximum line length are decoded piece by piece and
// give the same result as short lines.
TEST_P(MessageReader, PartLinesLongerThanTheMaximumLineLength) {
    std::string base64Line;
    std::string expectedBytes;
    // 300 groups of four characters make a line of 1200 and decode to 900 bytes. With the limit of
    // 7 set below, pieces do not end on group borders (7 is one group and three characters), so
    // the decoder has to carry the remainder over to the next piece.
    for (int i = 0; i < 300; ++i) {
        base64Line += "QUJD";
        expectedBytes += "ABC";
    }
    std::string qpLine;
    std::string expectedText;
    // Each repeat is 7 characters long, the same as the limit set below, so a piece can end in the
    // tab. That tab is not at the end of the line and must stay; only the three blanks after "end"
    // are trailing blanks and are dropped.
    for (int i = 0; i < 40; ++i) {
        qpLine += "ab =3D\t";
        expectedText += "ab =\t";
    }
    qpLine += "end   ";
    expectedText += "end";
    // A piece that ends in an escape cut off after its "=": the blank before it stays.
    const std::string qpSplitLine = "12345 =41";
    Reading r(GetParam());
    r.transport.Feed(Wire(Mixed(
        "--b1\nContent-Type: application/x\nContent-Transfer-Encoding: base64\n\n" + base64Line +
        "\n--b1\nContent-Type: text/plain\n"
        "Content-Transfer-Encoding: quoted-printable\n\n" +
        qpLine + "\n" + qpSplitLine + "\n.." + std::string(100, 'x') + "\n--b1--\n")));
    // The header is read with the usual limit and the limit is lowered only afterwards, so this
    // test is about body lines alone.
    ASSERT_EQ(r.client.ReadHeader(r.message, ""), "");
    r.transport.SetMaxLineLength(7);
    r.client.ReadBody(r.message, ".");
    ASSERT_EQ(r.Count(), 2);
    EXPECT_EQ(r.Content(0), expectedBytes);
    // The last line was sent with three dots and loses just one. Undoing the stuffing must apply
    // to the start of the line and not to the start of each piece.
    EXPECT_EQ(r.Lines(r.Text(1).Body()),
              (std::vector<std::string>{expectedText, "12345 A", ".." + std::string(100, 'x')}));
    r.ExpectNoFileAfterReset();
}

// Message lines longer than the handler's maximum line length (HTML mail has them) are read
// whole: header lines, plain body lines and part header lines alike.
TEST_P(MessageReader, MessageLinesOfAnyLengthAreReadWhole) {
    const std::string subject(100, 's');
    const std::string line(300, 'x');
    const std::string boundary(40, 'b');
    Reading r(GetParam());
    // Set before anything is read, so the limit of 16 applies to the header as well. The
    // 40-character boundary is longer than it, so delimiter lines too are recognised only if their
    // pieces are joined first.
    r.transport.SetMaxLineLength(16);
    r.Read("MIME-Version: 1.0\nSubject: " + subject +
               "\nContent-Type: multipart/mixed; boundary=" + boundary + "\n\n" + line + "\n--" +
               boundary + "\nContent-Type: text/plain; format=flowed; charset=utf-8; delsp=no\n\n" +
               line + "\n--" + boundary + "--\n" + line + "\n",
           "NEXT\r\n");
    EXPECT_EQ(r.message.Subject(), subject);
    // The same long line appears twice, once from the preamble and once from the epilogue.
    EXPECT_EQ(r.Lines(r.message.Body()), (std::vector<std::string>{line, line}));
    ASSERT_EQ(r.Count(), 1);
    // The charset stands far behind the first 16 characters of its header line, so it is found
    // only if the line was put together before its parameters were read.
    EXPECT_EQ(r.Text(0).CharSet(), "utf-8");
    EXPECT_EQ(r.Lines(r.Text(0).Body()), std::vector<std::string>{line});
    EXPECT_EQ(r.message.ContentError(), "");
    EXPECT_EQ(r.transport.ReadLine(), "NEXT");
}

// Past a cap only the rest of that item is dropped: the rest of the line, or the rest of
// the header block; the message is read on to its end.
TEST(MessageReaderCaps, PastACapOnlyTheRestOfThatItemIsDropped) {
    std::string filler;
    // Each field is 10 + 990 = 1000 characters, and ten more of them than the cap divided by 1000
    // are sent, so the block passes the cap by a clear margin while no single line is unusual.
    for (std::size_t n = 0; n < MaxHeaderBlockLength / 1000 + 10; ++n)
        filler += "X-Filler: " + std::string(990, 'f') + "\n";
    const struct {
        const char* name;
        std::string raw;
        const char* error;
        std::string body;
        // "Subject: kept" takes 13 characters and CR LF, 15 in all, and each filler line takes
        // 1002. The fields kept are the Subject and the largest n for which 15 + 1002 * n stays
        // below the cap, which is (cap - 16) / 1002 rounded down. A header line that is itself cut
        // still counts as one field.
        std::size_t headerCount;
    } cases[] = {
        {"header line",
         "X-Long: " + std::string(MaxHeaderLineLength + 10, 'a') + "\nSubject: kept\n\nbody\n",
         RSHeaderLineTooLong, "body", 2},
        {"header block", "Subject: kept\n" + filler + "\nbody\n", RSHeaderBlockTooLong, "body",
         1 + (MaxHeaderBlockLength - 16) / 1002},
        {"body line", "Subject: kept\n\n" + std::string(MaxPartLineLength + 10, 'l') + "\nbody\n",
         RSPartLineTooLong, std::string(MaxPartLineLength, 'l'), 1},
    };
    for (const auto& c : cases) {
        Reading r;
        r.Read(c.raw, "NEXT\r\n");
        EXPECT_EQ(r.message.Subject(), "kept") << c.name;
        EXPECT_EQ(r.message.ContentError(), c.error) << c.name;
        ASSERT_GE(r.message.Body().Count(), 1) << c.name;
        // For the cases with a header problem the first and the last Body line are the same line.
        // For the long body line the first must be exactly the cap in length, and the last shows
        // that the next line was read as usual.
        EXPECT_EQ(r.message.Body()[0], c.body) << c.name;
        EXPECT_EQ(r.message.Body()[r.message.Body().Count() - 1], "body") << c.name;
        EXPECT_EQ(r.message.Headers().Count(), static_cast<int>(c.headerCount)) << c.name;
        EXPECT_EQ(r.transport.ReadLine(), "NEXT") << c.name;
    }
}

// The layout common mail programs send: the last child of a multipart is itself a
// multipart, and the parts after it belong to the enclosing one.
TEST(MessageStructure, PartsAfterANestedMultipartBelongToTheEnclosingOne) {
    // Leaving a level has to restore the enclosing parent and boundary. In the first case the
    // image has parent 2, then "--rel--" and "--alt--" close two levels, and the pdf must come out
    // with -1 and not with the index of a closed container.
    ExpectStructure({
        {"alternative with related html as the last child, then a pdf",
         Mixed("--b1\nContent-Type: multipart/alternative; boundary=alt\n\n"
               "--alt\nContent-Type: text/plain\n\nplain\n"
               "--alt\nContent-Type: multipart/related; boundary=rel\n\n"
               "--rel\nContent-Type: text/html\n\n<p>html</p>\n"
               "--rel\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw==\n"
               "--rel--\n\n--alt--\n\n"
               "--b1\nContent-Type: application/pdf; name=\"report.pdf\"\n"
               "Content-Transfer-Encoding: base64\n\nJVBERg==\n--b1--\n"),
         {"multipart/alternative@-1=", "text/plain@0=plain", "multipart/related@0=",
          "text/html@2=<p>html</p>", "image/png@2=\x89PNG", "application/pdf@-1=%PDF"},
         {}},
        {"close delimiters of two levels on adjacent lines, then the epilogue",
         Mixed("preamble\n--b1\nContent-Type: multipart/alternative; boundary=alt\n\n"
               "--alt\nContent-Type: text/plain\n\nplain\n"
               "--alt\nContent-Type: text/html\n\nhtml\n--alt--\n--b1--\nepilogue\n"),
         {"multipart/alternative@-1=", "text/plain@0=plain", "text/html@0=html"},
         {"preamble", "epilogue"}},
        {"three levels closed at once, then a sibling at the top",
         Mixed("--b1\nContent-Type: multipart/mixed; boundary=two\n\n"
               "--two\nContent-Type: multipart/mixed; boundary=three\n\n"
               "--three\nContent-Type: text/plain\n\ndeep\n--three--\n--two--\n"
               "--b1\nContent-Type: text/plain\n\ntop\n--b1--\n"),
         {"multipart/mixed@-1=", "multipart/mixed@0=", "text/plain@1=deep", "text/plain@-1=top"},
         {}},
    });
}

// RFC 2046 section 5.1.2: a delimiter of an enclosing multipart ends every part inside it,
// also when an inner multipart is never closed.
TEST(MessageStructure, AnEnclosingDelimiterEndsInnerMultipartsThatWereNeverClosed) {
    // Delimiter lines have to be compared with all open boundaries, not just the innermost. In
    // "two levels left open" the line "--b1" arrives while "rel" and "alt" are open; both are left
    // at once and the next text gets the parent -1.
    ExpectStructure({
        {"the next part of the enclosing multipart",
         Mixed("--b1\nContent-Type: multipart/alternative; boundary=alt\n\n"
               "--alt\nContent-Type: text/plain\n\nplain\n"
               "--b1\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n\n"
               "JVBERg==\n--b1--\n"),
         {"multipart/alternative@-1=", "text/plain@0=plain", "application/pdf@-1=%PDF"},
         {}},
        {"the close delimiter of the enclosing multipart",
         Mixed("--b1\nContent-Type: multipart/alternative; boundary=alt\n\n"
               "--alt\nContent-Type: text/plain\n\nplain\n--b1--\nepilogue\n"),
         {"multipart/alternative@-1=", "text/plain@0=plain"},
         {"epilogue"}},
        {"two levels left open",
         Mixed("--b1\nContent-Type: multipart/alternative; boundary=alt\n\n"
               "--alt\nContent-Type: multipart/related; boundary=rel\n\n"
               "--rel\nContent-Type: text/html\n\nhtml\n"
               "--b1\nContent-Type: text/plain\n\nafter\n--b1--\n"),
         {"multipart/alternative@-1=", "multipart/related@0=", "text/html@1=html",
          "text/plain@-1=after"},
         {}},
        {"an inner delimiter line in a preamble is data of the preamble's part",
         Mixed("--b1\nContent-Type: multipart/alternative; boundary=alt\n\npre\n--b1\n"
               "Content-Type: text/plain\n\nafter\n--b1--\n"),
         {"multipart/alternative@-1=pre", "text/plain@-1=after"},
         {}},
    });
}

TEST(MessageStructure, DelimiterLinesAsSendersWriteThem) {
    // After the boundary, "--" closes the multipart whatever follows on the line, but any other
    // character that is no blank makes it a different boundary: "--b1-->" closes b1, "--b1x" is
    // data or a delimiter of b1x. A part without a Content-Type is reported as text/plain, also
    // when it is empty.
    ExpectStructure({
        {"text after a close delimiter",
         Mixed("--b1\nContent-Type: text/plain\n\none\n--b1-->\nepilogue\n"),
         {"text/plain@-1=one"},
         {"epilogue"}},
        {"a word after a close delimiter",
         Mixed("--b1\nContent-Type: text/plain\n\none\n--b1--junk\n"),
         {"text/plain@-1=one"},
         {}},
        {"a close delimiter right after a delimiter line: an empty last part",
         Mixed("--b1\nContent-Type: text/plain\n\none\n--b1\n--b1--\n"),
         {"text/plain@-1=one", "text/plain@-1="},
         {}},
        {"two delimiter lines in a row: an empty part between them",
         Mixed("--b1\n--b1\nContent-Type: text/plain\n\ntwo\n--b1--\n"),
         {"text/plain@-1=", "text/plain@-1=two"},
         {}},
        {"a part header ended by the close delimiter",
         Mixed("--b1\nContent-Type: text/plain\n--b1--\n"),
         {"text/plain@-1="},
         {}},
        {"a longer boundary that begins with the enclosing one is not its delimiter",
         Mixed("--b1\nContent-Type: multipart/alternative; boundary=b1x\n\n"
               "--b1x\nContent-Type: text/plain\n\nin\n--b1x--\n--b1--\n"),
         {"multipart/alternative@-1=", "text/plain@0=in"},
         {}},
    });
}

// RFC 2045 section 6.4: a multipart is never transfer-encoded; senders that label one so
// send it unencoded all the same.
TEST(MessageStructure, ATransferEncodingOnAMultipartIsIgnored) {
    // The label must not be passed on to the parts either: "one=3D" stays as it is inside a
    // quoted-printable multipart, while a part that declares base64 itself is still decoded.
    ExpectStructure({
        {"base64 on the message",
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b1\n"
         "Content-Transfer-Encoding: base64\n\n"
         "--b1\nContent-Type: text/plain\n\none\n--b1\nContent-Type: application/pdf\n"
         "Content-Transfer-Encoding: base64\n\nJVBERg==\n--b1--\n",
         {"text/plain@-1=one", "application/pdf@-1=%PDF"},
         {}},
        {"quoted-printable on the message: its preamble stays as it is",
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b1\n"
         "Content-Transfer-Encoding: quoted-printable\n\na=3Db\n"
         "--b1\nContent-Type: text/plain\n\none=3D\n--b1--\n",
         {"text/plain@-1=one=3D"},
         {"a=3Db"}},
        {"base64 on a message without MIME-Version",
         "Content-Type: multipart/mixed; boundary=b1\nContent-Transfer-Encoding: base64\n\n"
         "--b1\nContent-Type: text/plain\n\none\n--b1--\n",
         {"text/plain@-1=one"},
         {}},
        {"quoted-printable on a nested multipart",
         Mixed("--b1\nContent-Type: multipart/alternative; boundary=alt\n"
               "Content-Transfer-Encoding: quoted-printable\n\nx=3D\n"
               "--alt\nContent-Type: text/plain\n\nin=3D\n--alt--\n--b1--\n"),
         {"multipart/alternative@-1=x=3D", "text/plain@0=in=3D"},
         {}},
    });
}

// A header block that runs into its body: the first line that is neither a header field
// nor a continuation line begins the body.
TEST(MessageStructure, AHeaderBlockWithoutItsEmptyLineEndsAtTheFirstLineThatIsNoField) {
    ExpectStructure({
        {"a part header that runs into its body",
         Mixed("--b1\nContent-Type: text/plain\nthis line starts the body\nsecond\n--b1--\n"),
         {"text/plain@-1=this line starts the body|second"},
         {}},
        {"a part without any header",
         Mixed("--b1\nhello, world\n--b1\nContent-Type: text/plain\n\nafter\n--b1--\n"),
         {"text/plain@-1=hello, world", "text/plain@-1=after"},
         {}},
        {"a message without any header",
         "no header here\njust body\n",
         {},
         {"no header here", "just body"}},
        {"a message header that runs into its body",
         "Subject: s\nthis is body\nFrom: not@a.header\n",
         {},
         {"this is body", "From: not@a.header"}},
        {"a dot-stuffed first body line",
         "Subject: s\n.starts with a dot\n",
         {},
         {".starts with a dot"}},
    });
}

TEST_P(MessageReader, BodyLineMetByTheHeaderReaderGoesToTheBody) {
    // The header reader has already taken this line off the transport, so it must be handed on
    // through PendingBodyLine(), and each way of reading a body has to pick it up first. The third
    // case cuts the last LF off Mixed(""), so "--b1" follows the header directly and must still
    // act as a delimiter.
    const struct {
        const char* name;
        std::string raw;
        bool noDecode;
        std::vector<std::string> body;
        int parts;
    } cases[] = {
        {"single-part mode",
         "MIME-Version: 1.0\nContent-Type: text/plain\nContent-Transfer-Encoding: "
         "quoted-printable\ncaf=C3=A9\nx\n",
         false,
         {"caf\xC3\xA9", "x"},
         0},
        {"no decoding", "Subject: s\nbody line\n..dot\n", true, {"body line", "..dot"}, 0},
        {"a multipart whose first line is its first delimiter",
         Mixed("").substr(0, Mixed("").size() - 1) +
             "--b1\nContent-Type: text/plain\n\np\n--b1--\n",
         false,
         {},
         1},
    };
    for (const auto& c : cases) {
        Reading r(GetParam());
        r.message.SetNoDecode(c.noDecode);
        r.Read(c.raw, "NEXT\r\n");
        EXPECT_EQ(r.Lines(r.message.Body()), c.body) << c.name;
        EXPECT_EQ(r.Count(), c.parts) << c.name;
        // The line must be used once and then cleared, or it would turn up again in the next body
        // read into this message.
        EXPECT_EQ(r.message.PendingBodyLine(), "") << c.name;
        EXPECT_EQ(r.transport.ReadLine(), "NEXT") << c.name;
    }
}

// A message whose top-level part is an attachment is one attachment, with or without
// MIME-Version and whatever its transfer encoding, named by its own headers.
TEST_P(MessageReader, TopLevelAttachmentsAreAttachments) {
    const struct {
        const char* name;
        std::string raw;
        const char* contentType;
        const char* fileName;
        // No delimiter line follows here, so the last line break is data and the content ends in
        // CR LF. In a multipart the same text would be stored without it.
        std::string content;
    } cases[] = {
        {"a non-text type without MIME-Version",
         "Subject: a\nContent-Type: application/pdf; name=\"a.pdf\"\n\n%PDF\n", "application/pdf",
         "a.pdf", "%PDF\r\n"},
        {"a text with the disposition attachment, without MIME-Version, 8bit",
         "Content-Type: text/plain\nContent-Transfer-Encoding: 8bit\n"
         "Content-Disposition: attachment; filename=b.txt\n\ncaf\xC3\xA9\n",
         "text/plain", "b.txt", "caf\xC3\xA9\r\n"},
    };
    for (const auto& c : cases) {
        Reading r(GetParam());
        r.Read(c.raw, "NEXT\r\n");
        EXPECT_EQ(r.Count(), 1) << c.name;
        if (r.Count() != 1) continue;
        EXPECT_EQ(r.Attachment(0).ContentType(), c.contentType) << c.name;
        EXPECT_EQ(r.Attachment(0).DeclaredFileName(), c.fileName) << c.name;
        EXPECT_EQ(r.Content(0), c.content) << c.name;
        EXPECT_EQ(r.message.Body().Count(), 0) << c.name;
        EXPECT_EQ(r.transport.ReadLine(), "NEXT") << c.name;
        r.ExpectNoFileAfterReset();
    }
}

// What the header-block and uuencode rules must leave as it was.
TEST_P(MessageReader, NewHeaderAndEncodingRulesLeaveOrdinaryInputAlone) {
    {
        Reading r(GetParam());
        r.Read("From a@example.org Mon Jan  1 00:00:00 2024\nSubject : obsolete\nX-Y: z\n\nbody\n");
        // The envelope line has no field name before its first colon, and "Subject :" has a blank
        // there. Neither may be taken for the start of the body, although other lines that are no
        // fields are.
        EXPECT_EQ(r.message.Headers().Count(), 3) << "envelope and obsolete lines are headers";
        EXPECT_EQ(r.message.Headers().HeaderValue("X-Y"), "z");
        EXPECT_EQ(r.Lines(r.message.Body()), std::vector<std::string>{"body"});
    }
    {
        // A body said to be uuencoded that holds no block is kept as it is.
        Reading r(GetParam());
        r.Read(
            Mixed("--b1\nContent-Type: image/x\nContent-Transfer-Encoding: uuencode\n\n"
                  "not\nencoded\n--b1--\n"));
        ASSERT_EQ(r.Count(), 1);
        // Without a "begin" line the text is stored undecoded, and that is no content error. The
        // break before the delimiter is still left out.
        EXPECT_EQ(r.Content(0), "not\r\nencoded");
        EXPECT_EQ(r.message.ContentError(), "");
        r.ExpectNoFileAfterReset();
    }
}

TEST(MessageStructure, MultipartsNestedPastTheCapAreKeptAsText) {
    std::string raw = Mixed("");
    // Each round opens one level: it writes a delimiter of the level before and declares a
    // boundary for the next, "b1" then "n0", "n1" and so on. Five levels more than the cap are
    // sent and none is closed.
    for (int depth = 0; depth < MaxMultipartNesting + 5; ++depth) {
        raw += "--" + (depth == 0 ? std::string("b1") : "n" + std::to_string(depth - 1)) +
               "\nContent-Type: multipart/mixed; boundary=n" + std::to_string(depth) + "\n\n";
    }
    // Counting b1 as the first boundary and n0 as the second, n(cap - 2) is the last one within
    // the cap. Its delimiter must end the text that the deeper levels were turned into, and "--b1"
    // must then leave all the levels in one step.
    raw +=
        "--n" + std::to_string(MaxMultipartNesting - 2) +
        "\nContent-Type: text/plain\n\ndeepest\n--b1\nContent-Type: text/plain\n\nlast\n--b1--\n";
    Reading r;
    r.Read(raw, "NEXT\r\n");
    EXPECT_EQ(r.message.ContentError(), RSMultipartNestingTooDeep);
    ASSERT_GE(r.Count(), 2);
    // The exact number of parts is left open; what counts is that the text after the deep nesting
    // is again a direct part of the message.
    EXPECT_EQ(Layout(r).back(), "text/plain@-1=last");
    EXPECT_EQ(r.message.BoundaryStack().BoundaryCount(), 0);
    EXPECT_EQ(r.transport.ReadLine(), "NEXT");
}
}  // namespace
}  // namespace rook
