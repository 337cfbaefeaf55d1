#include "message/RkMessageCoderMIME.h"

#include <algorithm>

#include "common/RkGlobal.h"
#include "message/RkGlobalProtocols.h"
#include "message/RkMessage.h"
#include "message/RkPartOutput.h"

namespace rook {

namespace {

bool IsIdentityEncoding(std::string_view name) {
    const std::string trimmed = TrimText(name);
    return SameTextNoCase(trimmed, "8bit") || SameTextNoCase(trimmed, "7bit") ||
           SameTextNoCase(trimmed, "binary");
}

std::string TrimSpaces(std::string_view text, bool left, bool right) {
    std::size_t first = 0;
    std::size_t last = text.size();
    if (left) {
        while (first < last && text[first] == ' ') ++first;
    }
    if (right) {
        while (last > first && text[last - 1] == ' ') --last;
    }
    return std::string(text.substr(first, last - first));
}

// The line without the blanks a transport may have added at its end.
std::string_view WithoutPadding(std::string_view line) {
    const std::size_t end = line.find_last_not_of(" \t");
    return line.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

}  // namespace

bool IsBase64OrQuotedPrintable(std::string_view name) {
    const std::string trimmed = TrimText(name);
    return SameTextNoCase(trimmed, "base64") || SameTextNoCase(trimmed, "quoted-printable");
}

bool IsDelimiterLine(std::string_view line, std::string_view delimiter) {
    return SameTextNoCase(WithoutPadding(line), delimiter);
}

TRkMessage* TRkMessageDecoder::OwnerMessage() const { return dynamic_cast<TRkMessage*>(Owner()); }

TRkMessageDecoderMIME::TRkMessageDecoderMIME(TComponent* owner) : TRkMessageDecoder(owner) {
    if (TRkMessage* message = OwnerMessage()) {
        activeBoundary_ = message->BoundaryStack().TopBoundary();
        const std::string& encoding = message->ContentTransferEncoding();
        bodyIsEncoded_ = !encoding.empty() && !IsIdentityEncoding(encoding);
    }
}

std::unique_ptr<TRkMessageDecoder> TRkMessageDecoderMIME::DetectStart(TRkMessage& message,
                                                                      const std::string& line) {
    const std::string top = message.BoundaryStack().TopBoundary();
    if (top.empty()) return nullptr;
    if (IsDelimiterLine(line, "--" + top)) return std::make_unique<TRkMessageDecoderMIME>(&message);
    if (!IsBase64OrQuotedPrintable(message.ContentTransferEncoding())) return nullptr;
    auto decoder = std::make_unique<TRkMessageDecoderMIME>(&message);
    decoder->SetPendingFirstLine(line);
    return decoder;
}

std::string TRkMessageDecoderMIME::HeaderLineToNameValue(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::string(line);
    return TrimSpaces(line.substr(0, colon), false, true) + "=" +
           TrimSpaces(line.substr(colon + 1), true, false);
}

void TRkMessageDecoderMIME::ReadPartHeader() {
    if (bodyIsEncoded_) {
        ClassifyMessageBody();
        return;
    }
    // The header being read is kept aside until it is complete, so that a header folded
    // over many lines is joined in linear time.
    std::string current;
    bool haveCurrent = false;
    TRkHeaderBlockLimit limit;
    bool full = false;
    for (;;) {
        std::string line = ReadSourceLine("\n", MaxHeaderLineLength);
        if (line == ".") {
            SetPartKind(pkUnknown);
            return;
        }
        // Past the block's limit the header lines are read and dropped.
        if (!line.empty() && (full || !limit.Admits(line.size()))) {
            if (!full) NoteContentError(RSHeaderBlockTooLong);
            full = true;
            continue;
        }
        const bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
        if (continuation && haveCurrent) {
            current += ' ';
            current.append(line, 1, std::string::npos);
            continue;
        }
        if (haveCurrent) Headers().Add(std::move(current));
        haveCurrent = false;
        if (line.empty()) break;
        current = HeaderLineToNameValue(continuation ? std::string_view(line).substr(1)
                                                     : std::string_view(line));
        haveCurrent = true;
    }
    EndOfHeader();
}

void TRkMessageDecoderMIME::EndOfHeader() {
    const std::string contentType = Headers().Values("Content-Type");
    if (StartsWithText(contentType, "multipart/")) {
        const std::string boundary = TRkMIMEBoundary::BoundaryOfContentType(contentType);
        if (TRkMessage* message = OwnerMessage()) {
            // The container part will get the next index of the parts collection.
            const int containerIndex = message->Parts().Count();
            if (boundary.empty()) {
                message->BoundaryStack().PushBoundary(activeBoundary_, containerIndex);
            } else {
                message->BoundaryStack().PushBoundary(boundary, containerIndex);
                activeBoundary_ = boundary;
            }
        }
    }
    ClassifyPart(contentType, Headers().Values("Content-Disposition"));
}

void TRkMessageDecoderMIME::ClassifyMessageBody() {
    const TRkMessage* message = OwnerMessage();
    if (message == nullptr) {
        ClassifyPart("", "");
        return;
    }
    // A file name alone does not make a whole text body an attachment: senders name text
    // bodies they mean to be read.
    std::string parameters(message->ContentDisposition());
    const std::string dispositionType = TrimText(CutToken(parameters, ";", true, true));
    if (StartsWithText(message->ContentType(), "text/") &&
        !SameTextNoCase(dispositionType, "attachment")) {
        SetPartKind(pkText);
        return;
    }
    // The whole header value, so that a "name" parameter still names the file; the
    // message's ContentType holds the media type alone.
    std::string contentType = message->Headers().HeaderValue("Content-Type");
    if (contentType.empty()) contentType = message->ContentType();
    ClassifyPart(contentType, message->ContentDisposition());
}

void TRkMessageDecoderMIME::ClassifyPart(std::string_view contentType,
                                         std::string_view contentDisposition) {
    std::string parameters(contentDisposition);
    const std::string dispositionType = CutToken(parameters, ";", true, true);
    std::string name = FileNameFromHeaders(contentType, parameters);
    if (SameTextNoCase(dispositionType, "attachment") || !name.empty()) {
        SetPartKind(pkAttachment);
        SetPartFileName(std::move(name));
    } else if (StartsWithText(contentType, "text/") || StartsWithText(contentType, "multipart/")) {
        SetPartKind(pkText);
    } else {
        SetPartKind(pkAttachment);
    }
}

std::string TRkMessageDecoderMIME::FileNameFromHeaders(std::string_view contentType,
                                                       std::string_view dispositionParameters) {
    std::string name = FileNameParameter(dispositionParameters, "filename");
    if (name.empty()) name = FileNameParameter(contentType, "name");
    return SanitizeFileName(name);
}

std::string TRkMessageDecoderMIME::SanitizeFileName(std::string_view name) {
    return SafeFileName(name);
}

std::string TRkMessageDecoderMIME::TransferEncodingName() const {
    if (bodyIsEncoded_) {
        const TRkMessage* message = OwnerMessage();
        return message ? TrimText(message->ContentTransferEncoding()) : std::string();
    }
    std::string encoding = TrimText(Headers().Values("Content-Transfer-Encoding"));
    if (!encoding.empty()) return encoding;
    std::string contentType = Headers().Values("Content-Type");
    if (StartsWithText(contentType, "application/mac-binhex40")) return "binhex40";
    return contentType;
}

std::unique_ptr<TRkMessageDecoder> TRkMessageDecoderMIME::ReadPartBody(TStream& destination,
                                                                       bool& messageEnd) {
    messageEnd = false;
    std::unique_ptr<TRkMessageDecoder> next;
    const std::string encoding = TransferEncodingName();
    const bool binary = SameTextNoCase(encoding, "binary");
    const std::string start = "--" + activeBoundary_;
    const std::string end = start + "--";
    const std::string_view terminator = binary ? "\r\n" : "\n";
    // A line longer than the handler's maximum is gathered only as long as it could still
    // be the end of the message or a delimiter line (which may carry blanks at its end);
    // past that it streams.
    const auto couldBeDelimiter = [&](const std::string& line) {
        if (line.size() <= end.size() + 1) return true;
        return !activeBoundary_.empty() && line.size() <= MaxPartLineLength &&
               StartsWithText(line, start) &&
               line.find_first_not_of(" \t",
                                      StartsWithText(line, end) ? end.size() : start.size()) ==
                   std::string::npos;
    };

    TRkPartOutput output(destination, encoding);
    // Reused for every line of the part, so that the lines cost no allocation.
    std::string line;
    std::string piece;
    for (;;) {
        bool more = false;
        if (!pendingFirstLine_.empty()) {
            line.assign(pendingFirstLine_);
            pendingFirstLine_.clear();
        } else {
            ReadSourcePieceInto(line, terminator, more);
        }
        while (more && couldBeDelimiter(line)) line += ReadSourcePiece(terminator, more);
        if (!more && line == ".") {
            messageEnd = true;
            break;
        }
        UndoDotStuffing(line);
        if (!more && !activeBoundary_.empty() && line.starts_with("--")) {
            if (IsDelimiterLine(line, start)) {
                next = std::make_unique<TRkMessageDecoderMIME>(Owner());
                break;
            }
            if (IsDelimiterLine(line, end)) {
                if (TRkMessage* message = OwnerMessage()) message->BoundaryStack().PopBoundary();
                break;
            }
        }
        output.Write(line, !more);
        while (more) {
            ReadSourcePieceInto(piece, terminator, more);
            output.Write(piece, !more);
        }
    }
    output.Finish(messageEnd);
    if (!output.Error().empty()) NoteContentError(output.Error());
    return next;
}

}  // namespace rook
