// The transfer decoders as the message reader uses them, on parts of whole messages that
// arrive whole, one byte at a time and in small pieces: base64 ends at its padding, a lone
// character left at its end makes no byte, and a quoted-printable "=" that starts no escape
// stays text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/RkMessage.h"
#include "message/RkMessageClient.h"
#include "message/RkMessageParts.h"
#include "support/MemoryTransport.h"
#include "support/TempDir.h"

namespace rook {
namespace {

// The wire form after RETR of a message written with LF line ends (no line starts with a
// dot here).
std::string Wire(const std::string& raw) {
    std::string wire;
    for (std::size_t start = 0; start < raw.size();) {
        std::size_t end = raw.find('\n', start);
        if (end == std::string::npos) end = raw.size();
        wire += raw.substr(start, end - start) + "\r\n";
        start = end + 1;
    }
    return wire + ".\r\n";
}

// A message with one attachment part of the given transfer encoding and one text part.
std::string TwoParts(const std::string& encoding, const std::string& attachment,
                     const std::string& text) {
    return "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\n"
           "\n"
           "--b\n"
           "Content-Type: application/octet-stream; name=\"a.bin\"\n"
           "Content-Transfer-Encoding: " +
           encoding +
           "\n"
           "\n" +
           attachment +
           "--b\n"
           "Content-Type: text/plain\n"
           "Content-Transfer-Encoding: quoted-printable\n"
           "\n" +
           text + "--b--\n";
}

struct DecodingCase {
    const char* name;
    std::string encoding;
    std::string attachment;  // encoded lines
    std::string content;     // the attachment's bytes
    std::string text;        // quoted-printable lines
    std::vector<std::string> lines;
};

class TransferDecoding : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Delivery, TransferDecoding, ::testing::Values(0, 1, 5));

TEST_P(TransferDecoding, AsTheRfcsSay) {
    const DecodingCase cases[] = {
        {"data after the padding", "base64", "QUJD\nQQ==\nQUJD\n", "ABCA", "x\n", {"x"}},
        {"padding inside a line", "base64", "QUJDQQ==QUJD\nQUJD\n", "ABCA", "x\n", {"x"}},
        {"a lone last character", "base64", "QUJD\nQ\n", "ABC", "x\n", {"x"}},
        {"a stray \"=\"", "base64", "QUJD\n", "ABC", "x=4 and 1+1=2\n=\n", {"x=4 and 1+1=2"}},
        {"escapes and soft breaks",
         "quoted-printable",
         "a=3Db=\n=4\n",
         "a=b=4",
         "caf=C3=A9 100%= \nend\n",
         {"café 100%end"}},
    };
    for (const DecodingCase& c : cases) {
        test::TempDir dir;
        test::TMemoryTransport transport;
        TRkMessageClient client;
        TRkMessage message;
        client.SetIOHandler(&transport);
        transport.OpenHandler();
        transport.SetChunkSize(GetParam());
        message.SetAttachmentTempDirectory(dir.Path());
        transport.Feed(Wire(TwoParts(c.encoding, c.attachment, c.text)));
        client.ReadMessage(message);
        ASSERT_EQ(message.Parts().Count(), 2) << c.name;
        auto* attachment = dynamic_cast<TRkAttachmentFile*>(message.Parts().Items(0));
        auto* text = dynamic_cast<TRkText*>(message.Parts().Items(1));
        ASSERT_NE(attachment, nullptr) << c.name;
        ASSERT_NE(text, nullptr) << c.name;
        TMemoryStream content;
        attachment->CopyContentToStream(content);
        EXPECT_EQ(content.DataString(), c.content) << c.name;
        EXPECT_EQ(text->Body().Lines(), c.lines) << c.name;
        client.SetIOHandler(nullptr);
    }
}

}  // namespace
}  // namespace rook
