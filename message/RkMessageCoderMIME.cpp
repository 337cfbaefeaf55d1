#include "message/RkMessageCoderMIME.h"

#include <algorithm>

#include "common/RkGlobal.h"
#include "message/RkGlobalProtocols.h"
#include "message/RkMessage.h"
#include "message/RkPartOutput.h"

namespace rook {

namespace {

bool IsIdentityEncoding(std::string_view name) {
    return SameTextNoCase(name, "8bit") || SameTextNoCase(name, "7bit") ||
           SameTextNoCase(name, "binary");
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

}  // namespace

bool IsBase64OrQuotedPrintable(std::string_view name) {
    return SameTextNoCase(name, "base64") || SameTextNoCase(name, "quoted-printable");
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
    if (SameTextNoCase(line, "--" + top)) return std::make_unique<TRkMessageDecoderMIME>(&message);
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
    for (;;) {
        std::string line = ReadSourceLine("\n");
        if (line == ".") {
            SetPartKind(pkUnknown);
            return;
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
        return message ? message->ContentTransferEncoding() : std::string();
    }
    std::string encoding = Headers().Values("Content-Transfer-Encoding");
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

    TRkPartOutput output(destination, encoding, binary && !activeBoundary_.empty());
    for (;;) {
        bool more = false;
        std::string line;
        if (!pendingFirstLine_.empty()) {
            line.swap(pendingFirstLine_);
        } else {
            line = ReadSourcePiece(terminator, more);
        }
        // A line longer than the handler's maximum is gathered only as long as it could
        // still be the end of the message or a boundary line; past that it streams.
        while (more && line.size() <= end.size() + 1) line += ReadSourcePiece(terminator, more);
        if (!more && line == ".") {
            messageEnd = true;
            break;
        }
        UndoDotStuffing(line);
        if (!more && !activeBoundary_.empty() && line.starts_with("--")) {
            if (SameTextNoCase(line, start)) {
                next = std::make_unique<TRkMessageDecoderMIME>(Owner());
                break;
            }
            if (SameTextNoCase(line, end)) {
                if (TRkMessage* message = OwnerMessage()) message->BoundaryStack().PopBoundary();
                break;
            }
        }
        output.Write(line, !more);
        while (more) {
            const std::string piece = ReadSourcePiece(terminator, more);
            output.Write(piece, !more);
        }
    }
    output.Finish();
    return next;
}

}  // namespace rook
