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

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/rook-msgdump/PullHandler.h"
#include "app/rook-msgdump/WireForm.h"
#include "app/shared/CommandLine.h"
#include "app/shared/JsonText.h"
#include "app/shared/PrivateDirectory.h"
#include "app/shared/ProgramInfo.h"
#include "common/DateTime.h"
#include "common/RkGlobal.h"
#include "common/RkScopeExit.h"
#include "common/Utf8.h"
#include "message/RkCharsets.h"
#include "message/RkCoderHeader.h"
#include "message/RkEMailAddress.h"
#include "message/RkGlobalProtocols.h"
#include "message/RkMessage.h"
#include "message/RkMessageClient.h"
#include "message/RkMessageCoderMIME.h"
#include "message/RkMessageParts.h"
#include "pop3/RkHashMessageDigest.h"

namespace rook::msgdump {
namespace {

using rook::app::JsonString;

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

// A message given on standard input is read once and kept: a message is read twice, decoded
// and raw, and a pipe cannot be read again.
constexpr std::size_t MaxStandardInputSize = 512u * 1024 * 1024;

std::string ReadStandardInput() {
    std::string content;
    char buffer[65536];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, stdin)) {
        if (content.size() + count > MaxStandardInputSize) {
            throw std::runtime_error("standard input holds more than " +
                                     std::to_string(MaxStandardInputSize >> 20) + " MB");
        }
        content.append(buffer, count);
    }
    if (std::ferror(stdin)) throw std::runtime_error("read error on standard input");
    return content;
}

// Runs of SP, HTAB, CR and LF as one SP, none at either end.
std::string CollapseBlanks(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// A header value as UTF-8: raw 8-bit bytes that are not UTF-8 are read in the message's
// charset, else in windows-1252; the bytes inside an encoded word are left to its charset.
std::string HeaderText(std::string_view value, const std::string& charset) {
    return MapTextOutsideEncodedWords(value, [&charset](std::string_view text) {
        if (IsValidUtf8(text)) return std::string(text);
        return CharsetToUTF8(text, charset.empty() ? "windows-1252" : charset);
    });
}

// Every mailbox of every header of that name, in order.
std::string AddressArray(const TRkMessage& message, std::string_view name) {
    std::string json = "[";
    const TRkHeaderList& headers = message.Headers();
    for (int line = 0; line < headers.Count(); ++line) {
        if (!SameTextNoCase(headers.NameOfLine(line), name)) continue;
        TRkEMailAddressList list;
        list.ParseAddressListLeniently(HeaderText(headers.ValueOfLine(line), message.CharSet()));
        list.DecodeDisplayNames();
        for (int i = 0; i < list.Count(); ++i) {
            const TRkEMailAddressItem& item = *list.Items(i);
            if (json.size() > 1) json += ',';
            json += "{\"name\":" + JsonString(CollapseBlanks(item.Name())) +
                    ",\"address\":" + JsonString(item.Address()) + "}";
        }
    }
    return json + "]";
}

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

// The whole content of an attachment (a text or an embedded message held in a file).
std::string ContentOf(TRkAttachment& attachment) {
    TContentReader reader(attachment);
    TStream& content = reader.FromStart();
    std::string bytes(static_cast<std::size_t>(content.Size()), '\0');
    content.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return bytes;
}

// Text as the dump digests it: CR LF pairs as LF, no LF at the end.
std::string NormalizedText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The lines of a text as the dump digests them (the lines were split at line breaks).
std::string NormalizedText(const TStringList& lines) {
    std::string text;
    for (int i = 0; i < lines.Count(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A name under DIR for an attachment: its declared name made safe, never an existing file.
// Returns the descriptor of the file created, or -1 with errno set.
int CreateExtractFile(const std::string& directory, const std::string& declaredName,
                      std::string& path) {
    std::string name = TRkMessageDecoderMIME::SanitizeFileName(declaredName);
    if (name.empty() || name == "." || name == "..") name = "attachment";
    for (int attempt = 0; attempt < 10000; ++attempt) {
        path = directory + "/" + (attempt == 0 ? name : std::to_string(attempt) + "-" + name);
        const int fd =
            open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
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
            const ssize_t n =
                write(fd, buffer + written, static_cast<std::size_t>(count - written));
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

// Reads one message from raw (lines ended by LF or CR LF) into message, as a POP3 server
// would send it after RETR. Content errors stay in message.ContentError(); a failure to
// read the bytes at all raises.
void ReadMessage(TRkMessage& message, TWireForm::TRawReader raw, bool noDecode) {
    TWireForm wire(std::move(raw));
    TPullHandler handler(
        [&wire](char* buffer, std::size_t capacity) { return wire.Read(buffer, capacity); });
    TRkMessageClient client;
    client.SetIOHandler(&handler);
    handler.OpenHandler();
    message.SetNoDecode(noDecode);
    const TRkScopeExit detach([&client] { client.SetIOHandler(nullptr); });
    client.ReadMessage(message);
}

TWireForm::TRawReader FromText(std::string_view text) { return TPullHandler::FromText(text); }

// Whether text is a media type "type/subtype" made of tokens.
bool IsMediaType(std::string_view text) {
    const auto isToken = [](std::string_view token) {
        if (token.empty()) return false;
        for (char c : token) {
            if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 127 ||
                std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos) {
                return false;
            }
        }
        return true;
    };
    const std::size_t slash = text.find('/');
    return slash != std::string_view::npos && isToken(text.substr(0, slash)) &&
           isToken(text.substr(slash + 1));
}

// The media type of a Content-Type value, lower case; fallback when the value is empty or
// no media type.
std::string MediaTypeOfValue(std::string_view value, const char* fallback) {
    const std::string type = LowerCaseText(TrimText(value.substr(0, value.find(';'))));
    return IsMediaType(type) ? type : fallback;
}

std::string DispositionTypeOf(std::string_view value) {
    return LowerCaseText(TrimText(value.substr(0, value.find(';'))));
}

// Nested messages deeper than this are reported as nothing more.
constexpr int MaxMessageDepth = 32;

// Walks the parts of a message as the dump describes them, depth first, and collects the
// "attachments" and "texts" entries. The reader's parts are flat, each knowing its parent
// container; an embedded message the reader stored as one file is read from that file.
class TPartWalker {
public:
    TPartWalker(const std::string& attachmentDirectory, const std::string& extractDirectory)
        : attachmentDirectory_(attachmentDirectory), extractDirectory_(extractDirectory) {}

    // The parts of message; readRaw reads the message again without decoding (for the body
    // of a message without MIME structure, as sent).
    void WalkMessage(TRkMessage& message, const std::function<void(TRkMessage&)>& readRaw,
                     int depth);

    std::string Json() const {
        return ",\"attachments\":[" + attachments_ + "],\"texts\":[" + texts_ + "]";
    }
    // False when an attachment could not be extracted.
    bool Saved() const { return saved_; }

private:
    void WalkChildren(TRkMessage& message, int parent, int depth);
    void WalkPart(TRkMessage& message, int index, int depth);
    // A leaf: content from an attachment file or from text lines.
    void Leaf(const std::string& mediaType, const std::string& disposition,
              const std::string& contentType, TRkAttachment* file, const TStringList* lines,
              int depth);
    void AddAttachment(TRkAttachment& attachment, const std::string& fileName,
                       const std::string& mediaType);
    // A text entry, followed by the uuencoded blocks of a plain text.
    void AddText(const std::string& mediaType, const std::string& text);
    void WalkEmbedded(const std::string& content, int depth);

    const std::string& attachmentDirectory_;
    const std::string& extractDirectory_;
    std::string attachments_;
    std::string texts_;
    bool saved_ = true;
};

void TPartWalker::WalkMessage(TRkMessage& message, const std::function<void(TRkMessage&)>& readRaw,
                              int depth) {
    TRkMessageParts& parts = message.Parts();
    const std::string headerType = message.Headers().HeaderValue("Content-Type");
    const std::string mediaType = MediaTypeOfValue(headerType, "text/plain");
    if (mediaType.starts_with("multipart/")) {
        if (parts.Count() > 0) {
            WalkChildren(message, -1, depth);
            return;
        }
        // The boundary never occurs: the body is all there is, read as text.
        AddText("text/plain", NormalizedText(message.Body()));
        return;
    }
    if (message.BodyIsSinglePart()) {
        if (parts.Count() == 0) {
            Leaf(mediaType, message.ContentDisposition(), headerType, nullptr, &message.Body(),
                 depth);
            return;
        }
        if (auto* attachment = dynamic_cast<TRkAttachment*>(parts.Items(0))) {
            Leaf(mediaType, message.ContentDisposition(), headerType, attachment, nullptr, depth);
        }
        return;
    }
    // A body without MIME structure: its text as sent, uuencoded blocks included.
    TRkMessage raw;
    raw.SetAttachmentTempDirectory(attachmentDirectory_);
    readRaw(raw);
    Leaf(mediaType, message.ContentDisposition(), headerType, nullptr, &raw.Body(), depth);
}

void TPartWalker::WalkChildren(TRkMessage& message, int parent, int depth) {
    TRkMessageParts& parts = message.Parts();
    for (int i = 0; i < parts.Count(); ++i) {
        TRkMessagePart& part = *parts.Items(i);
        // A uuencoded block the reader found outside every part lies in a preamble or an
        // epilogue, which the dump ignores.
        const bool outsideParts =
            part.ContentTransfer() == "UUE" || part.ContentTransfer() == "XXE";
        if (part.ParentPart() == parent && !outsideParts) WalkPart(message, i, depth);
    }
}

void TPartWalker::WalkPart(TRkMessage& message, int index, int depth) {
    TRkMessagePart& part = *message.Parts().Items(index);
    const std::string contentType = part.Headers().HeaderValue("Content-Type");
    const TRkHeaderList& parentHeaders = part.ParentPart() >= 0
                                             ? message.Parts().Items(part.ParentPart())->Headers()
                                             : message.Headers();
    const char* fallback =
        MediaTypeOfValue(parentHeaders.HeaderValue("Content-Type"), "") == "multipart/digest"
            ? "message/rfc822"
            : "text/plain";
    const std::string mediaType =
        TrimText(contentType).empty() ? fallback : MediaTypeOfValue(contentType, "text/plain");
    if (mediaType.starts_with("multipart/")) {
        WalkChildren(message, index, depth);
        return;
    }
    std::string disposition = part.Headers().HeaderValue("Content-Disposition");
    if (disposition.empty()) disposition = part.ExtraHeaders().HeaderValue("Content-Disposition");
    auto* attachment = dynamic_cast<TRkAttachment*>(&part);
    auto* text = dynamic_cast<TRkText*>(&part);
    Leaf(mediaType, disposition, contentType, attachment, text ? &text->Body() : nullptr, depth);
}

void TPartWalker::Leaf(const std::string& mediaType, const std::string& disposition,
                       const std::string& contentType, TRkAttachment* file,
                       const TStringList* lines, int depth) {
    if (mediaType == "message/rfc822" || mediaType == "message/global") {
        WalkEmbedded(
            file != nullptr ? ContentOf(*file) : NormalizedText(lines ? *lines : TStringList()),
            depth);
        return;
    }
    if (mediaType.starts_with("message/")) return;
    const bool attachment =
        DispositionTypeOf(disposition) == "attachment" || !mediaType.starts_with("text/");
    if (attachment && file != nullptr) {
        std::string name = FileNameParameter(disposition, "filename");
        if (name.empty()) name = FileNameParameter(contentType, "name");
        AddAttachment(*file, name.empty() ? "null" : JsonString(name), mediaType);
        return;
    }
    const std::string text = file != nullptr ? NormalizedText(ContentOf(*file))
                                             : NormalizedText(lines ? *lines : TStringList());
    AddText(mediaType, text);
}

void TPartWalker::AddAttachment(TRkAttachment& attachment, const std::string& fileName,
                                const std::string& mediaType) {
    TContentReader reader(attachment);
    TStream& content = reader.FromStart();
    TRkHashMessageDigest5 md5;
    const std::string digest = Md5Hex(md5.DigestOfStream(content));
    if (!attachments_.empty()) attachments_ += ',';
    attachments_ += "{\"filename\":" + fileName + ",\"content_type\":" + JsonString(mediaType) +
                    ",\"size\":" + std::to_string(content.Size()) + ",\"md5\":\"" + digest + "\"}";
    if (!extractDirectory_.empty() && !Extract(attachment, extractDirectory_)) saved_ = false;
}

void TPartWalker::AddText(const std::string& mediaType, const std::string& text) {
    TRkHashMessageDigest5 md5;
    if (!texts_.empty()) texts_ += ',';
    texts_ += "{\"content_type\":" + JsonString(mediaType) + ",\"md5_normalized\":\"" +
              Md5Hex(md5.DigestOfText(text)) + "\"}";
    if (mediaType != "text/plain") return;
    // Uuencoded blocks in a plain text, found by the reader in the text read as the body
    // of a message without headers; blocks cut off before their "end" line are dropped.
    TRkMessage blocks;
    blocks.SetAttachmentTempDirectory(attachmentDirectory_);
    const std::string body = "\n" + text + "\n";
    ReadMessage(blocks, FromText(body), false);
    for (int i = 0; i < blocks.Parts().Count(); ++i) {
        auto* attachment = dynamic_cast<TRkAttachment*>(blocks.Parts().Items(i));
        if (attachment == nullptr) continue;
        const std::string name =
            FileNameParameter(attachment->Headers().HeaderValue("Content-Disposition"), "filename");
        AddAttachment(*attachment, JsonString(name), "application/octet-stream");
    }
}

void TPartWalker::WalkEmbedded(const std::string& content, int depth) {
    if (depth >= MaxMessageDepth) return;
    TRkMessage embedded;
    embedded.SetAttachmentTempDirectory(attachmentDirectory_);
    ReadMessage(embedded, FromText(content), false);
    WalkMessage(
        embedded, [&content](TRkMessage& raw) { ReadMessage(raw, FromText(content), true); },
        depth + 1);
}

std::string HeaderJson(const TRkMessage& message) {
    const TRkHeaderList& headers = message.Headers();
    std::string json;
    json += ",\"subject\":";
    json += headers.IndexOfHeader("Subject") < 0
                ? "null"
                : JsonString(CollapseBlanks(DecodeEncodedWords(
                      HeaderText(headers.HeaderValue("Subject"), message.CharSet()))));
    json += ",\"from\":" + AddressArray(message, "From");
    json += ",\"to\":" + AddressArray(message, "To");
    json += ",\"cc\":" + AddressArray(message, "Cc");
    // The process runs in UTC (see main), so the message's local date is its UTC date.
    json += ",\"date\":";
    json += message.Date() == 0 ? "null" : std::to_string(DateTimeToUnix(message.Date()));
    json += ",\"content_type\":" +
            JsonString(MediaTypeOfValue(headers.HeaderValue("Content-Type"), "text/plain"));
    json += ",\"charset\":" + JsonString(message.CharSet());
    return json;
}

// Reads one file and prints its line, with attachment files kept in attachmentDirectory;
// false when the file could not be read or an attachment not extracted.
bool DumpFile(const std::string& path, const std::string& attachmentDirectory,
              const std::string& extractDirectory) {
    const bool standardInput = path == "-";
    std::string json = "{\"file\":" + JsonString(standardInput ? path : ExtractFileName(path));
    bool ok = true;
    try {
        const std::string piped = standardInput ? ReadStandardInput() : std::string();
        const auto read = [&](TRkMessage& message, bool noDecode) {
            if (standardInput) {
                ReadMessage(message, FromText(piped), noDecode);
                return;
            }
            TFileReader file(path);
            ReadMessage(
                message,
                [&file](char* buffer, std::size_t capacity) { return file.Read(buffer, capacity); },
                noDecode);
        };
        TRkMessage message;
        message.SetAttachmentTempDirectory(attachmentDirectory);
        read(message, false);
        TPartWalker walker(attachmentDirectory, extractDirectory);
        walker.WalkMessage(
            message, [&read](TRkMessage& raw) { read(raw, true); }, 0);
        json += HeaderJson(message) + walker.Json();
        if (!message.ContentError().empty()) {
            json += ",\"content_error\":" + JsonString(message.ContentError());
        }
        ok = walker.Saved();
    } catch (const std::exception& e) {
        json += ",\"error\":" + JsonString(e.what());
        ok = false;
    }
    std::fputs((json + "}\n").c_str(), stdout);
    return ok;
}

constexpr const char* UsageText =
    "usage: rook-msgdump [--extract DIR] [--] FILE...\n"
    "       rook-msgdump --help | --version\n"
    "Prints one JSON line per message file: subject, addresses, date, parts and attachments.\n"
    "A FILE of - reads the message from standard input.\n"
    "--extract DIR keeps the attachment files in DIR.\n";

int Usage(const char* problem = nullptr) {
    if (problem != nullptr) std::fprintf(stderr, "rook-msgdump: %s\n", problem);
    std::fputs(UsageText, stderr);
    return rook::app::ExitUsage;
}

}  // namespace
}  // namespace rook::msgdump

int main(int argc, char** argv) {
    using namespace rook::msgdump;
    std::string extractDirectory;
    std::vector<std::string> files;
    try {
        for (const rook::app::TArgument& argument :
             rook::app::ReadCommandLine(argc, argv, {{"--extract"}, {}})) {
            if (rook::app::AsksForHelp(argument)) {
                std::fputs(UsageText, stdout);
                return 0;
            }
            if (rook::app::AsksForVersion(argument)) {
                rook::app::PrintVersion("rook-msgdump");
                return 0;
            }
            if (argument.IsOperand()) {
                files.push_back(argument.Value);
            } else {
                extractDirectory = argument.Value;
            }
        }
    } catch (const rook::app::EUsageError& e) {
        return Usage(e.what());
    }
    // Standard input can be read only once.
    if (files.empty() || std::count(files.begin(), files.end(), "-") > 1) return Usage();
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
