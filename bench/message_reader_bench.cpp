// Parse throughput of the message reader over an in-memory transport, side by side with
// GMime 3 parsing the same messages from memory. Both decode every attachment into a file
// of its own (deleted after each message) and every text part into memory.
//
// Corpora: "plain" (short text messages), "multipart" (a text part, a base64 and a
// quoted-printable attachment), "large" (a 6 MB base64 attachment). MB/s counts the bytes of
// the raw messages.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/rook-msgdump/PullHandler.h"
#include "common/Streams.h"
#include "message/RkMessage.h"
#include "message/RkMessageClient.h"

namespace {

using namespace rook;

// Packs three bytes into 24 bits and writes them as four 6-bit characters, in lines that end with
// LF alone; Wire adds the CR.
std::string Base64Lines(const std::string& bytes) {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            v = v << 8 | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // n bytes give n + 1 characters and the rest is '='. A lone 'M' (0x4D) makes v
            // 0x4D0000, so the characters are 19 'T' and 16 'Q', and the group is TQ==.
            line += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
        }
        // 76 characters are 19 groups of four (57 bytes), so the length meets 76 exactly and no
        // group is split.
        if (line.size() == 76) {
            out += line + "\n";
            line.clear();
        }
    }
    if (!line.empty()) out += line + "\n";
    return out;
}

std::string QuotedPrintableLines(const std::string& text) {
    std::string out;
    std::size_t column = 0;
    char hex[4];
    // unsigned char, so the bytes of a UTF-8 character compare as 128 and up and not as negative
    // numbers: "é" becomes =C3=A9.
    for (unsigned char c : text) {
        if (c == '\n') {
            out += '\n';
            column = 0;
            continue;
        }
        std::string piece(1, static_cast<char>(c));
        if (c == '=' || c >= 127) {
            std::snprintf(hex, sizeof hex, "=%02X", c);
            piece = hex;
        }
        // Leaves room for the '=' of a soft line break: 75 + 1 = 76 characters. The test takes the
        // whole piece, so an escape such as =3D is never cut in two.
        if (column + piece.size() > 75) {
            out += "=\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out + "\n";
}

// Makes the test messages from one random generator, so what a method returns depends on the seed
// and on the draws made before it.
class TCorpus {
public:
    explicit TCorpus(std::uint32_t seed) : random_(seed) {}

    std::string Bytes(std::size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random_());
        return bytes;
    }
    std::string Prose(std::size_t size) {
        static const char* kWords[] = {"mail",     "reader", "the",  "message", "café", "part",
                                       "boundary", "=sign",  "line", "quoted",  "of",   "and"};
        std::string text;
        std::size_t column = 0;
        // Stops at the first word that reaches size, so the text runs over by a few bytes: at most
        // 4009 for 4000, with the final LF.
        while (text.size() < size) {
            const std::string word = kWords[random_() % 12];
            text += word;
            column += word.size() + 1;
            if (column > 66) {
                text += '\n';
                column = 0;
            } else {
                text += ' ';
            }
        }
        return text + "\n";
    }
    // Ends after Content-Type without the blank line, so a caller can add more fields and must
    // then close the header itself.
    std::string Header(const std::string& subject, const std::string& contentType) {
        return "From: Sender Name <sender@example.org>\n"
               "To: reader@example.org, Other <other@example.org>\n"
               "Subject: " +
               subject +
               "\n"
               "Date: Mon, 14 Dec 2026 10:20:30 +0100\n"
               "Message-ID: <" +
               std::to_string(random_()) +
               "@example.org>\n"
               "MIME-Version: 1.0\n"
               "Content-Type: " +
               contentType + "\n";
    }
    std::string Plain() {
        return Header("plain", "text/plain; charset=utf-8") +
               "Content-Transfer-Encoding: 8bit\n\n" + Prose(4000);
    }
    // attachmentSize counts the bytes before encoding; base64 makes 8000000 characters of 6000000,
    // line ends not counted. The boundary can not turn up inside a part, since neither the base64
    // alphabet nor the prose has a '-'.
    std::string Multipart(std::size_t attachmentSize) {
        return Header("multipart", "multipart/mixed; boundary=\"=_b1\"") +
               "\nThis is a multi-part message in MIME format.\n\n"
               "--=_b1\nContent-Type: text/plain; charset=utf-8\n"
               "Content-Transfer-Encoding: quoted-printable\n\n" +
               QuotedPrintableLines(Prose(3000)) +
               "--=_b1\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
               "Content-Transfer-Encoding: base64\n"
               "Content-Disposition: attachment; filename=\"data.bin\"\n\n" +
               Base64Lines(Bytes(attachmentSize)) +
               "--=_b1\nContent-Type: text/csv; name=\"table.csv\"\n"
               "Content-Transfer-Encoding: quoted-printable\n"
               "Content-Disposition: attachment; filename=\"table.csv\"\n\n" +
               QuotedPrintableLines(Prose(attachmentSize / 4)) + "--=_b1--\n";
    }

private:
    std::mt19937 random_;
};

// Turns a raw message into its POP3 form with CR LF line ends and a closing line of a single dot.
// A leading dot is doubled, so a line ".b" goes out as "..b" and is not taken for the end. raw
// must end with LF, or the closing dot would join its last line.
std::string Wire(const std::string& raw) {
    std::string wire;
    wire.reserve(raw.size() + raw.size() / 30 + 8);
    bool lineStart = true;
    for (char c : raw) {
        if (lineStart && c == '.') wire += '.';
        if (c == '\n') wire += '\r';
        wire += c;
        lineStart = c == '\n';
    }
    return wire + ".\r\n";
}

// raw is what GMime parses and wire what the rook reader pulls, with the same index for the same
// message. bytes counts raw alone, so both rates rest on the same figure.
struct TMessages {
    std::vector<std::string> raw;
    std::vector<std::string> wire;
    std::int64_t bytes = 0;
};

// Builds a corpus at its first use and keeps it; kind must be 0 to 2. Both benchmarks call this
// before their timed loop.
const TMessages& Corpus(int kind) {
    static TMessages corpora[3];
    TMessages& c = corpora[kind];
    if (!c.raw.empty()) return c;
    TCorpus make(42 + kind);
    for (int i = 0; i < (kind == 2 ? 3 : 40); ++i) {
        c.raw.push_back(kind == 0 ? make.Plain()
                                  : make.Multipart(kind == 1 ? 60000 + 1000 * i : 6000000));
    }
    for (const std::string& raw : c.raw) {
        c.wire.push_back(Wire(raw));
        c.bytes += static_cast<std::int64_t>(raw.size());
    }
    return c;
}

const char* const kCorpusNames[] = {"plain", "multipart", "large"};

// A private directory for the attachment files, removed at program end (each benchmark
// deletes its files after every message).
std::string ScratchDirectory() {
    static const struct TScratch {
        std::string path;
        TScratch() : path(TempDirectory() + "rook-bench-XXXXXX") {
            if (mkdtemp(path.data()) == nullptr) std::abort();
        }
        // rmdir removes only an empty directory, so both benchmarks must have deleted their files
        // by then.
        ~TScratch() { rmdir(path.c_str()); }
    } scratch;
    return scratch.path;
}

void Report(benchmark::State& state, const TMessages& corpus) {
    state.SetBytesProcessed(state.iterations() * corpus.bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(corpus.raw.size()));
    state.SetLabel(kCorpusNames[state.range(0)]);
}

void Rook(benchmark::State& state) {
    const TMessages& corpus = Corpus(static_cast<int>(state.range(0)));
    TRkMessage message;
    message.SetAttachmentTempDirectory(ScratchDirectory());
    TRkMessageClient client;
    for (auto _ : state) {
        for (const std::string& wire : corpus.wire) {
            msgdump::TPullHandler handler(msgdump::TPullHandler::FromText(wire));
            client.SetIOHandler(&handler);
            handler.OpenHandler();
            message.ResetMessage();
            client.ReadMessage(message);
            benchmark::DoNotOptimize(message.Parts().Count());
            // handler ends with this round, while client lives on and would keep a pointer to it.
            client.SetIOHandler(nullptr);
        }
    }
    // The last message still has its files; without this the scratch directory would not be empty
    // at the end.
    message.ResetMessage();
    Report(state, corpus);
}

// Writes the decoded content of a part to a new file, or to memory for text parts.
void DecodeGMimePart(GMimeObject* parent, GMimeObject* part, gpointer counter) {
    (void)parent;
    if (!GMIME_IS_PART(part)) return;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (content == nullptr) return;
    const bool attachment =
        g_mime_part_is_attachment(GMIME_PART(part)) ||
        !g_mime_content_type_is_type(g_mime_object_get_content_type(part), "text", "*");
    GMimeStream* out;
    std::string path;
    // text/csv counts as an attachment through its disposition, so it goes to a file and the plain
    // text part to memory.
    if (attachment) {
        // The counter runs on through the whole benchmark run, so names do not repeat in it;
        // O_EXCL would fail on an existing file and abort.
        path = ScratchDirectory() + "/gmime" + std::to_string((*static_cast<int*>(counter))++);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) std::abort();
        out = g_mime_stream_fs_new(fd);
    } else {
        out = g_mime_stream_mem_new();
    }
    g_mime_data_wrapper_write_to_stream(content, out);
    g_mime_stream_flush(out);
    // Dropping the last reference also closes fd, which the stream owns, so there is no close
    // here.
    g_object_unref(out);
    if (attachment) unlink(path.c_str());
}

void GMime(benchmark::State& state) {
    const TMessages& corpus = Corpus(static_cast<int>(state.range(0)));
    g_mime_init();
    int counter = 0;
    for (auto _ : state) {
        for (const std::string& raw : corpus.raw) {
            GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
            GMimeParser* parser = g_mime_parser_new_with_stream(stream);
            GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
            if (message == nullptr) std::abort();
            benchmark::DoNotOptimize(g_mime_message_get_subject(message));
            benchmark::DoNotOptimize(g_mime_message_get_from(message));
            benchmark::DoNotOptimize(g_mime_message_get_to(message));
            benchmark::DoNotOptimize(g_mime_message_get_date(message));
            // Must come before the references are dropped, since the parts may still read their
            // content from the stream.
            g_mime_message_foreach(message, DecodeGMimePart, &counter);
            g_object_unref(message);
            g_object_unref(parser);
            g_object_unref(stream);
        }
    }
    Report(state, corpus);
}

}  // namespace

// DenseRange includes both ends: 0, 1 and 2, the indexes of Corpus and kCorpusNames.
BENCHMARK(Rook)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(GMime)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
