// rook-msgdump FILE... [--extract DIR]
//
// Reads each file as a raw message, feeds it to the message reader exactly as a POP3 server
// sends it after RETR, and prints one JSON object per file on one line: the decoded
// subject, addresses, date, content type, attachments and text parts with checksums, so the
// parser can be checked from outside against other parsers. Exit status 0 when every file
// was read, 1 otherwise, 2 for a wrong command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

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

// A private directory for the attachment files of one run, removed with what is left in it.
class TScratchDirectory {
public:
    TScratchDirectory() {
        std::string pattern = TempDirectory() + "rook-msgdump-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary directory in " + TempDirectory());
        }
        path_ = pattern;
    }
    ~TScratchDirectory() { rmdir(path_.c_str()); }
    TScratchDirectory(const TScratchDirectory&) = delete;
    TScratchDirectory& operator=(const TScratchDirectory&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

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

TContentDigest DigestOf(TRkAttachment& attachment) {
    TStream& content = attachment.OpenContentForReading();
    struct TClose {
        TRkAttachment& attachment;
        ~TClose() { attachment.CloseContentForReading(); }
    } close{attachment};
    content.SetPosition(0);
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
// Returns the open descriptor, or -1 when no file could be made.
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

void Extract(TRkAttachment& attachment, const std::string& directory) {
    std::string path;
    const int fd = CreateExtractFile(directory, attachment.DeclaredFileName(), path);
    if (fd < 0) {
        std::fprintf(stderr, "rook-msgdump: cannot save %s\n", path.c_str());
        return;
    }
    close(fd);
    TFileStream out(path, fmOpenWrite);
    attachment.CopyContentToStream(out);
}

std::string PartsJson(TRkMessage& message, const std::string& extractDirectory) {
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
            if (!extractDirectory.empty()) Extract(*attachment, extractDirectory);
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

// Reads one file and prints its line; false when reading failed.
bool DumpFile(const std::string& path, const std::string& extractDirectory) {
    std::string json = "{\"file\":" + JsonString(ExtractFileName(path));
    bool ok = true;
    try {
        TScratchDirectory scratch;
        TFileReader file(path);
        TWireForm wire(
            [&file](char* buffer, std::size_t capacity) { return file.Read(buffer, capacity); });
        TPullHandler handler(
            [&wire](char* buffer, std::size_t capacity) { return wire.Read(buffer, capacity); });
        TRkMessageClient client;
        client.SetIOHandler(&handler);
        handler.OpenHandler();
        TRkMessage message;
        message.SetAttachmentTempDirectory(scratch.Path());
        std::string error;
        try {
            if (client.ReadHeader(message, "").empty()) client.ReadBody(message, ".");
        } catch (const std::exception& e) {
            error = e.what();
            ok = false;
        }
        json += HeaderJson(message);
        json += PartsJson(message, extractDirectory);
        if (!ok) json += ",\"error\":" + JsonString(error);
        client.SetIOHandler(nullptr);
    } catch (const std::exception& e) {
        json += ",\"error\":" + JsonString(e.what());
        ok = false;
    }
    std::fputs((json + "}\n").c_str(), stdout);
    return ok;
}

int Usage() {
    std::fputs("usage: rook-msgdump [--extract DIR] FILE...\n", stderr);
    return 2;
}

}  // namespace
}  // namespace rook::msgdump

int main(int argc, char** argv) {
    using namespace rook::msgdump;
    std::string extractDirectory;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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
    bool allRead = true;
    for (const std::string& file : files) allRead = DumpFile(file, extractDirectory) && allRead;
    return allRead ? 0 : 1;
}
