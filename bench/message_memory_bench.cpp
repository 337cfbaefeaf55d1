// Peak resident memory while the message reader reads one message with a 200 MB base64
// attachment over an in-memory transport. The message is made on the fly as the reader pulls
// it, so nothing but the reader holds any of it; the attachment streams to its file.
// Reported as the counter peak_rss_MB (the whole process, measured after the read).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/rook-msgdump/PullHandler.h"
#include "common/Streams.h"
#include "message/RkMessage.h"
#include "message/RkMessageClient.h"
#include "message/RkMessageParts.h"

namespace {

using namespace rook;

constexpr std::int64_t kAttachmentBytes = 200LL * 1000 * 1000;

// The wire form of the message, produced piece by piece: header, then base64 lines of 57
// bytes each, then the closing boundary and the end line.
class TBigMessage {
public:
    std::size_t Pull(char* buffer, std::size_t capacity) {
        std::size_t written = 0;
        while (written < capacity) {
            if (pending_.empty() && !NextPiece()) break;
            const std::size_t count = std::min(capacity - written, pending_.size() - offset_);
            pending_.copy(buffer + written, count, offset_);
            written += count;
            offset_ += count;
            if (offset_ == pending_.size()) {
                pending_.clear();
                offset_ = 0;
            }
        }
        return written;
    }

private:
    bool NextPiece() {
        if (stage_ == 0) {
            pending_ =
                "Subject: big\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                "--b\r\nContent-Type: application/octet-stream\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=big.bin\r\n\r\n";
            stage_ = 1;
            return true;
        }
        if (stage_ == 1) {
            // 57 bytes a line: 76 base64 characters (here of a repeating pattern).
            for (int i = 0; i < 400 && produced_ < kAttachmentBytes; ++i, produced_ += 57) {
                pending_ +=
                    "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\r"
                    "\n";
            }
            if (produced_ >= kAttachmentBytes) stage_ = 2;
            return true;
        }
        if (stage_ == 2) {
            pending_ = "--b--\r\n.\r\n";
            stage_ = 3;
            return true;
        }
        return false;
    }

    int stage_ = 0;
    std::int64_t produced_ = 0;
    std::string pending_;
    std::size_t offset_ = 0;
};

void ReadMessageWith200MBAttachment(benchmark::State& state) {
    std::string directory = TempDirectory() + "rook-rss-XXXXXX";
    if (mkdtemp(directory.data()) == nullptr) std::abort();
    std::int64_t stored = 0;
    for (auto _ : state) {
        TBigMessage source;
        msgdump::TPullHandler handler([&source](char* buffer, std::size_t capacity) {
            return source.Pull(buffer, capacity);
        });
        TRkMessageClient client;
        client.SetIOHandler(&handler);
        handler.OpenHandler();
        TRkMessage message;
        message.SetAttachmentTempDirectory(directory);
        client.ReadMessage(message);
        if (message.Parts().Count() != 1) std::abort();
        TFileStream file(static_cast<TRkAttachmentFile*>(message.Parts().Items(0))->StoragePath(),
                         fmOpenRead);
        stored = file.Size();
        client.SetIOHandler(nullptr);
    }
    rmdir(directory.c_str());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["attachment_MB"] = static_cast<double>(stored) / 1e6;
    state.SetBytesProcessed(state.iterations() * kAttachmentBytes * 4 / 3);
}

}  // namespace

BENCHMARK(ReadMessageWith200MBAttachment)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
