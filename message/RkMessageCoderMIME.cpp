#include "message/RkMessageCoderMIME.h"

#include <algorithm>
#include <utility>

#include "common/RkGlobal.h"
#include "core/RkIOHandler.h"
#include "message/RkGlobalProtocols.h"
#include "message/RkMessage.h"
#include "message/RkPartOutput.h"
#include "message/RkTCPStream.h"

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

}  // namespace

bool IsBase64OrQuotedPrintable(std::string_view name) {
    const std::string trimmed = TrimText(name);
    return SameTextNoCase(trimmed, "base64") || SameTextNoCase(trimmed, "quoted-printable");
}

std::string BodyTransferEncoding(const TRkMessage& message) {
    if (StartsWithText(message.ContentType(), "multipart/")) return "";
    return TrimText(message.ContentTransferEncoding());
}

bool MessageBodyIsText(const TRkMessage& message) {
    std::string parameters(message.ContentDisposition());
    const std::string dispositionType = TrimText(CutToken(parameters, ";", true, true));
    return StartsWithText(message.ContentType(), "text/") &&
           !SameTextNoCase(dispositionType, "attachment");
}

TRkMessage* TRkMessageDecoder::OwnerMessage() const { return dynamic_cast<TRkMessage*>(Owner()); }

TRkMessageDecoderMIME::TRkMessageDecoderMIME(TComponent* owner) : TRkMessageDecoder(owner) {
    if (TRkMessage* message = OwnerMessage()) {
        boundaries_ = &message->BoundaryStack();
        activeBoundary_ = message->BoundaryStack().TopBoundary();
        const std::string encoding = BodyTransferEncoding(*message);
        bodyIsEncoded_ = !encoding.empty() && !IsIdentityEncoding(encoding);
    }
}

std::unique_ptr<TRkMessageDecoder> TRkMessageDecoderMIME::DetectStart(TRkMessage& message,
                                                                      const std::string& line) {
    const std::string top = message.BoundaryStack().TopBoundary();
    if (top.empty()) return nullptr;
    if (DelimiterKindOf(line, top) == TRkDelimiterKind::Open)
        return std::make_unique<TRkMessageDecoderMIME>(&message);
    if (!IsBase64OrQuotedPrintable(BodyTransferEncoding(message))) return nullptr;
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
        const bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
        // A delimiter line ends an empty part; a line that is no header field (the sender
        // left out the empty line) is the first line of the body.
        if (!line.empty() && !continuation && (FindDelimiter(line) || !IsHeaderFieldLine(line))) {
            pendingFirstLine_ = std::move(line);
            line.clear();
        }
        // Past the block's limit the header lines are read and dropped.
        if (!line.empty() && (full || !limit.Admits(line.size()))) {
            if (!full) NoteContentError(RSHeaderBlockTooLong);
            full = true;
            continue;
        }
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
    TRkMessage* message = OwnerMessage();
    if (message != nullptr && StartsWithText(contentType, "multipart/")) {
        TRkMIMEBoundary& stack = message->BoundaryStack();
        const std::string boundary = TRkMIMEBoundary::BoundaryOfContentType(contentType);
        // The container part will get the next index of the parts collection.
        const int containerIndex = message->Parts().Count();
        if (stack.BoundaryCount() >= MaxMultipartNesting) {
            NoteContentError(RSMultipartNestingTooDeep);
        } else if (boundary.empty()) {
            stack.PushBoundary(activeBoundary_, containerIndex);
        } else {
            stack.PushBoundary(boundary, containerIndex);
            activeBoundary_ = boundary;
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
    partIsMessageBody_ = true;
    if (MessageBodyIsText(*message)) {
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

std::string TRkMessageDecoderMIME::PartHeaderValue(const std::string& name) const {
    const TRkMessage* message = OwnerMessage();
    if (message != nullptr && (bodyIsEncoded_ || partIsMessageBody_))
        return message->Headers().HeaderValue(name);
    return Headers().Values(name);
}

std::string TRkMessageDecoderMIME::TransferEncodingName() const {
    const std::string contentType = PartHeaderValue("Content-Type");
    // A multipart's own body, its preamble, is never encoded: see BodyTransferEncoding.
    if (StartsWithText(TrimText(contentType), "multipart/")) return "";
    std::string encoding = TrimText(PartHeaderValue("Content-Transfer-Encoding"));
    if (encoding.empty() && StartsWithText(TrimText(contentType), "application/mac-binhex40"))
        return "binhex40";
    return encoding;
}

TRkDelimiter TRkMessageDecoderMIME::FindDelimiter(std::string_view line) const {
    if (boundaries_ != nullptr) return boundaries_->FindDelimiter(line);
    switch (DelimiterKindOf(line, activeBoundary_)) {
        case TRkDelimiterKind::Open:
            return {0, false};
        case TRkDelimiterKind::Close:
            return {0, true};
        default:
            return {};
    }
}

void TRkMessageDecoderMIME::CompleteBodyLine(std::string& line, std::string_view terminator,
                                             bool& more, bool& messageEnd,
                                             TRkDelimiter& delimiter) {
    // A long line is gathered only as far as it could still be the end of the message or a
    // delimiter line; past that it streams.
    if (more) {
        const std::size_t gather =
            boundaries_ != nullptr ? boundaries_->LongestDelimiter() : activeBoundary_.size() + 4;
        while (more && line.size() <= gather) line += ReadSourcePiece(terminator, more);
    }
    messageEnd = !more && line == ".";
    if (messageEnd) return;
    UndoDotStuffing(line);
    delimiter = FindDelimiter(line);
    // An open delimiter line may carry any number of blanks at its end.
    while (more && delimiter && !delimiter.Close && line.size() <= MaxPartLineLength) {
        line += ReadSourcePiece(terminator, more);
        delimiter = FindDelimiter(line);
    }
    if (delimiter && more && !delimiter.Close) delimiter = {};
    // Whatever follows a close delimiter on its line is dropped with it.
    while (more && delimiter) ReadSourcePiece(terminator, more);
}

std::unique_ptr<TRkMessageDecoder> TRkMessageDecoderMIME::ReadPartBody(TStream& destination,
                                                                       bool& messageEnd) {
    messageEnd = false;
    std::unique_ptr<TRkMessageDecoder> next;
    const std::string encoding = TransferEncodingName();
    const bool binary = SameTextNoCase(encoding, "binary");
    const std::string_view terminator = binary ? "\r\n" : "\n";

    TRkPartOutput output(destination, encoding);
    // Lines already received that can be neither the end of the message, nor dot-stuffed,
    // nor a delimiter go to the output where they lie in the receive buffer.
    TRkIOHandler* const received =
        ConnectionSource() != nullptr && !binary ? &ConnectionSource()->IOHandler() : nullptr;
    const auto takeOrdinary = [&output](std::string_view whole) {
        if (whole.starts_with('.') || whole.starts_with("--")) return false;
        output.Write(whole, true);
        return true;
    };
    // Reused for every line of the part, so that the lines cost no allocation.
    std::string line;
    std::string piece;
    for (;;) {
        if (received != nullptr && pendingFirstLine_.empty())
            received->TakeBufferedLines(takeOrdinary);
        bool more = false;
        if (!pendingFirstLine_.empty()) {
            line.assign(pendingFirstLine_);
            pendingFirstLine_.clear();
        } else {
            ReadSourcePieceInto(line, terminator, more);
        }
        TRkDelimiter delimiter;
        // Only a piece of a long line, a line that may be the end of the message or
        // dot-stuffed, or one that may be a delimiter needs a closer look.
        if (more || line.starts_with('.') || line.starts_with("--"))
            CompleteBodyLine(line, terminator, more, messageEnd, delimiter);
        if (messageEnd) break;
        if (delimiter) {
            if (boundaries_ != nullptr) boundaries_->PassDelimiter(delimiter);
            if (!delimiter.Close) next = std::make_unique<TRkMessageDecoderMIME>(Owner());
            break;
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
