// rook-msgdump [--extract DIR] FILE...
//
// Reads each file as a raw message, feeds it to the message reader exactly as a POP3 server
// sends it after RETR, and prints one JSON object per file on one line: the decoded
// subject, addresses, date, content type, attachments and text parts with checksums, so the
// parser can be checked from outside against other parsers. Exit status 0 when every file
// was read (and, with --extract, every attachment saved), 1 otherwise, 2 for a wrong command
// line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/PrivateDirectory.h"
#include "app/ProgramInfo.h"
#include "app/msgdump/JsonText.h"
#include "app/msgdump/PullHandler.h"
#include "app/msgdump/WireForm.h"
#include "common/DateTime.h"
#include "common/RkGlobal.h"
#include "message/RkEMailAddress.h"
#include "message/RkMessage.h"
#include "message/RkMessageClient.h"
#include "message/RkMessageCoderMIME.h"
#include "message/RkMessageParts.h"
#include "pop3/RkHashMessageDigest.h"

namespace rook::msgdump {
namespace {

class TFileReader {
public:
    explicit TFileReader(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
        if (file_ == nullptr) throw std::runtime_error("cannot open " + path);
    }
    ~TFileReader() { std::fclose(file_); }
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;
    std::size_t Read(char* buffer, std::size_t capacity) {
        const std::size_t count = std::fread(buffer, 1, capacity, file_);
        if (count == 0 && std::ferror(file_)) throw std::runtime_error("read error");
        return count;
    }

private:
    std::FILE* file_;
};

std::string AddressArray(TRkEMailAddressList& list) {
    std::string json = "[";
    for (int i = 0; i < list.Count(); ++i) {
        const TRkEMailAddressItem& item = *list.Items(i);
        if (i > 0) json += ',';
        json += "{\"name\":" + JsonString(item.Name()) + ",\"address\":" +
                JsonString(item.Address()) + "}";
    }
    return json + "]";
}

struct TContentDigest {
    std::int64_t size = 0;
    std::string md5;
};

std::string Md5Hex(const TRkDigest128& digest) {
    return LowerCaseText(TRkHash128::DigestToHex(digest));
}

// An attachment's content open for reading, from its start; closed again when this goes.
class TContentReader {
public:
    explicit TContentReader(TRkAttachment& attachment)
        : attachment_(attachment), content_(attachment.OpenContentForReading()) {}
    ~TContentReader() { attachment_.CloseContentForReading(); }
    TContentReader(const TContentReader&) = delete;
    TContentReader& operator=(const TContentReader&) = delete;
    TStream& FromStart() {
        content_.SetPosition(0);
        return content_;
    }

private:
    TRkAttachment& attachment_;
    TStream& content_;
};

TContentDigest DigestOf(TRkAttachment& attachment) {
    TContentReader reader(attachment);
    TStream& content = reader.FromStart();
    TRkHashMessageDigest5 md5;
    const TRkDigest128 digest = md5.DigestOfStream(content);
    return {content.Size(), Md5Hex(digest)};
}

std::string NormalizedDigest(const TStringList& lines) {
    std::string text;
    for (int i = 0; i < lines.Count(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    TRkHashMessageDigest5 md5;
    return Md5Hex(md5.DigestOfText(text));
}

// A name under DIR for an attachment: its declared name made safe, never an existing file.
// Returns the descriptor of the file created, or -1 with errno set.
int CreateExtractFile(const std::string& directory, const std::string& declaredName,
                      std::string& path) {
    std::string name = TRkMessageDecoderMIME::SanitizeFileName(declaredName);
    if (name.empty() || name == "." || name == "..") name = "attachment";
    for (int attempt = 0; attempt < 10000; ++attempt) {
        path = directory + "/" + (attempt == 0 ? name : std::to_string(attempt) + "-" + name);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes the content through the descriptor the file was created with, so that nothing put
// in its place by path can receive it; errno tells why when it fails.
bool WriteContent(TRkAttachment& attachment, int fd) {
    TContentReader reader(attachment);
    TStream& content = reader.FromStart();
    char buffer[65536];
    for (;;) {
        const std::int64_t count = content.Read(buffer, sizeof buffer);
        if (count <= 0) return true;
        for (std::int64_t written = 0; written < count;) {
            const ssize_t n = write(fd, buffer + written, static_cast<std::size_t>(count - written));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            written += n;
        }
    }
}

// Saves the attachment under directory; on failure says why on stderr, removes what was
// made and returns false.
bool Extract(TRkAttachment& attachment, const std::string& directory) {
    std::string path;
    const int fd = CreateExtractFile(directory, attachment.DeclaredFileName(), path);
    std::string failure = fd < 0 ? std::strerror(errno) : "";
    if (fd >= 0) {
        try {
            if (!WriteContent(attachment, fd)) failure = std::strerror(errno);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
        if (!failure.empty()) unlink(path.c_str());
    }
    if (failure.empty()) return true;
    std::fprintf(stderr, "rook-msgdump: cannot save %s: %s\n", path.c_str(), failure.c_str());
    return false;
}

// Clears saved when an attachment could not be extracted.
std::string PartsJson(TRkMessage& message, const std::string& extractDirectory, bool& saved) {
    std::string attachments;
    std::string texts;
    TRkMessageParts& parts = message.Parts();
    for (int i = 0; i < parts.Count(); ++i) {
        TRkMessagePart* part = parts.Items(i);
        const std::string contentType = JsonString(LowerCaseText(part->ContentType()));
        if (auto* attachment = dynamic_cast<TRkAttachment*>(part)) {
            const TContentDigest digest = DigestOf(*attachment);
            const std::string& name = attachment->DeclaredFileName();
            if (!attachments.empty()) attachments += ',';
            attachments += "{\"filename\":" + (name.empty() ? "null" : JsonString(name)) +
                           ",\"content_type\":" + contentType +
                           ",\"size\":" + std::to_string(digest.size) + ",\"md5\":\"" +
                           digest.md5 + "\"}";
            if (!extractDirectory.empty() && !Extract(*attachment, extractDirectory)) {
                saved = false;
            }
        } else if (auto* text = dynamic_cast<TRkText*>(part)) {
            if (StartsWithText(part->ContentType(), "multipart/")) continue;
            if (!texts.empty()) texts += ',';
            texts += "{\"content_type\":" + contentType + ",\"md5_normalized\":\"" +
                     NormalizedDigest(text->Body()) + "\"}";
        }
    }
    if (parts.Count() == 0) {
        texts = "{\"content_type\":" + JsonString(LowerCaseText(message.ContentType())) +
                ",\"md5_normalized\":\"" + NormalizedDigest(message.Body()) + "\"}";
    }
    return ",\"attachments\":[" + attachments + "],\"texts\":[" + texts + "]";
}

std::string HeaderJson(TRkMessage& message) {
    std::string json;
    json += ",\"subject\":";
    json += message.Headers().IndexOfHeader("Subject") < 0 ? "null" : JsonString(message.Subject());
    json += ",\"from\":" + AddressArray(message.FromList());
    json += ",\"to\":" + AddressArray(message.Recipients());
    json += ",\"cc\":" + AddressArray(message.CCList());
    // The process runs in UTC (see main), so the message's local date is its UTC date.
    json += ",\"date\":";
    json += message.Date() == 0 ? "null" : std::to_string(DateTimeToUnix(message.Date()));
    json += ",\"content_type\":" + JsonString(LowerCaseText(message.ContentType()));
    json += ",\"charset\":" + JsonString(message.CharSet());
    return json;
}

// Reads one file and prints its line, with attachment files kept in attachmentDirectory;
// false when reading or extracting failed.
bool DumpFile(const std::string& path, const std::string& attachmentDirectory,
              const std::string& extractDirectory) {
    std::string json = "{\"file\":" + JsonString(ExtractFileName(path));
    bool ok = true;
    bool saved = true;
    try {
        TFileReader file(path);
        TWireForm wire(
            [&file](char* buffer, std::size_t capacity) { return file.Read(buffer, capacity); });
        TPullHandler handler(
            [&wire](char* buffer, std::size_t capacity) { return wire.Read(buffer, capacity); });
        TRkMessageClient client;
        client.SetIOHandler(&handler);
        handler.OpenHandler();
        TRkMessage message;
        message.SetAttachmentTempDirectory(attachmentDirectory);
        std::string error;
        try {
            if (client.ReadHeader(message, "").empty()) client.ReadBody(message, ".");
        } catch (const std::exception& e) {
            error = e.what();
            ok = false;
        }
        if (ok && !message.ContentError().empty()) {
            error = message.ContentError();
            ok = false;
        }
        json += HeaderJson(message);
        json += PartsJson(message, extractDirectory, saved);
        if (!ok) json += ",\"error\":" + JsonString(error);
        client.SetIOHandler(nullptr);
    } catch (const std::exception& e) {
        json += ",\"error\":" + JsonString(e.what());
        ok = false;
    }
    std::fputs((json + "}\n").c_str(), stdout);
    return ok && saved;
}

constexpr const char* UsageText =
    "usage: rook-msgdump [--extract DIR] [--] FILE...\n"
    "       rook-msgdump --help | --version\n"
    "Prints one JSON line per message file: subject, addresses, date, parts and attachments.\n"
    "--extract DIR keeps the attachment files in DIR.\n";

int Usage() {
    std::fputs(UsageText, stderr);
    return rook::app::ExitUsage;
}

}  // namespace
}  // namespace rook::msgdump

int main(int argc, char** argv) {
    using namespace rook::msgdump;
    std::string extractDirectory;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(UsageText, stdout);
            return 0;
        }
        if (arg == "--version") {
            rook::app::PrintVersion("rook-msgdump");
            return 0;
        }
        if (arg == "--extract") {
            if (++i >= argc) return Usage();
            extractDirectory = argv[i];
        } else if (arg == "--") {
            for (++i; i < argc; ++i) files.emplace_back(argv[i]);
        } else if (arg.starts_with("--")) {
            return Usage();
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) return Usage();
    // Dates are printed as UTC seconds: let local time be UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    try {
        const rook::app::TPrivateDirectory attachments("rook-msgdump");
        bool allRead = true;
        for (const std::string& file : files) {
            allRead = DumpFile(file, attachments.Path(), extractDirectory) && allRead;
        }
        return allRead ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rook-msgdump: %s\n", e.what());
        return 1;
    }
}
