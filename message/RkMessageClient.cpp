#include "message/RkMessageClient.h"

#include <utility>

#include "common/RkGlobal.h"
#include "common/RkScopeExit.h"
#include "core/RkIOHandler.h"
#include "message/RkMessage.h"
#include "message/RkMessageCoder.h"
#include "message/RkMessageCoderMIME.h"
#include "message/RkMessageCoderUUE.h"
#include "message/RkMessageParts.h"
#include "message/RkTCPStream.h"

namespace rook {

namespace {

// Takes whatever is written and keeps nothing: the body of a part that can not be stored
// is still read, so that reading stays in step with the message.
class TDiscardStream final : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override { return count; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
};

}  // namespace

// The state of one ReadBody call.
class TRkMessageClient::TBodyReader {
public:
    TBodyReader(TRkMessageClient& client, TRkMessage& message)
        : client_(client), message_(message), pendingLine_(message.PendingBodyLine()) {
        message.SetPendingBodyLine("");
    }

    void ReadLineMode(const std::string& delimiter);
    void ReadSinglePart(const std::string& delimiter);

private:
    using TDecoderPtr = std::unique_ptr<TRkMessageDecoder>;

    // Reads the parts that follow each other from decoder on, until one ends without
    // meeting the next boundary.
    void ReadParts(TDecoderPtr decoder);
    // Stores a part by its kind; a part of unknown kind (its header ran into the end of
    // the message) is a content error.
    TDecoderPtr StorePart(TDecoderPtr decoder, bool intoMessageBody, int parentBeforeHeader);
    TDecoderPtr StoreTextPart(TDecoderPtr decoder, bool intoMessageBody, int parentBeforeHeader);
    TDecoderPtr StoreAttachmentPart(TDecoderPtr decoder, int parentBeforeHeader);
    // Reads the part's body into destination; its content error, or error when there is
    // one, becomes the message's. Returns the decoder of the next part; reports in failed
    // whether the part had an error.
    TDecoderPtr ReadPartBody(TRkMessageDecoder& decoder, TStream& destination, bool& failed);
    // A body line that is not part of a part, dot-stuffing undone.
    std::string ReadBodyLine();
    void SetPartFields(TRkMessagePart& part, const TRkMessageDecoder& decoder, bool attachment);
    void PlacePart(TRkMessagePart& part, int parentBeforeHeader, int parentAtBody);
    std::string PartHeaderValue(const TRkMessageDecoder& decoder, const std::string& name) const;
    void AttachSource(TRkMessageDecoder& decoder) {
        decoder.SetSource(std::make_unique<TRkTCPStream>(&client_));
    }

    TRkMessageClient& client_;
    TRkMessage& message_;
    // The first body line when the header reader met it already.
    std::string pendingLine_;
    bool messageEnd_ = false;
};

std::string TRkMessageClient::TBodyReader::ReadBodyLine() {
    if (!pendingLine_.empty()) return std::exchange(pendingLine_, {});
    bool cut = false;
    std::string line = client_.ReadMessageLine(MaxPartLineLength, cut);
    if (cut) message_.NoteContentError(RSPartLineTooLong);
    return line;
}

void TRkMessageClient::TBodyReader::ReadLineMode(const std::string& delimiter) {
    while (!messageEnd_) {
        std::string line = ReadBodyLine();
        if (line == delimiter) break;
        // A delimiter of an enclosing multipart ends the multiparts inside it; after a close
        // delimiter come the lines between parts of the multipart around it.
        const TRkDelimiter boundary = message_.BoundaryStack().FindDelimiter(line);
        message_.BoundaryStack().PassDelimiter(boundary);
        if (boundary && boundary.Close) {
            RemoveTrailingBlankLine(message_.Body());
            continue;
        }
        TDecoderPtr decoder = TRkMessageDecoderList::FindDecoderForLine(message_, line);
        if (!decoder) {
            UndoDotStuffing(line);
            message_.Body().Add(std::move(line));
            continue;
        }
        // The blank line before a first boundary belongs to the boundary.
        RemoveTrailingBlankLine(message_.Body());
        ReadParts(std::move(decoder));
    }
    RemoveTrailingBlankLine(message_.Body());
}

void TRkMessageClient::TBodyReader::ReadParts(TDecoderPtr decoder) {
    while (decoder) {
        AttachSource(*decoder);
        const int parentBeforeHeader = message_.BoundaryStack().TopParentPart();
        decoder->ReadPartHeader();
        decoder = StorePart(std::move(decoder), false, parentBeforeHeader);
    }
}

TRkMessageClient::TBodyReader::TDecoderPtr TRkMessageClient::TBodyReader::StorePart(
    TDecoderPtr decoder, bool intoMessageBody, int parentBeforeHeader) {
    switch (decoder->PartKind()) {
        case pkText:
            return StoreTextPart(std::move(decoder), intoMessageBody, parentBeforeHeader);
        case pkAttachment:
            return StoreAttachmentPart(std::move(decoder), parentBeforeHeader);
        default:
            // Only the lone "." line leaves a part unclassified: the message has ended.
            if (!decoder->ContentError().empty())
                message_.NoteContentError(decoder->ContentError());
            message_.NoteContentError(RSUnknownMessagePartType);
            messageEnd_ = true;
            return nullptr;
    }
}

void TRkMessageClient::TBodyReader::ReadSinglePart(const std::string& delimiter) {
    message_.SetBodyIsSinglePart(true);
    auto decoder = std::make_unique<TRkMessageDecoderMIME>(&message_);
    AttachSource(*decoder);
    decoder->SetPendingFirstLine(std::exchange(pendingLine_, {}));
    decoder->ClassifyMessageBody();
    StorePart(std::move(decoder), true, -1);
    // A part that ended early (at a boundary line, or at the start of a uuencoded block that
    // could not be decoded) leaves the rest of the message on the connection: read it up to
    // the end so that the connection stays in step with the server.
    while (!messageEnd_) {
        std::string line = ReadBodyLine();
        if (line == delimiter) break;
        UndoDotStuffing(line);
        message_.Body().Add(std::move(line));
    }
}

std::string TRkMessageClient::TBodyReader::PartHeaderValue(const TRkMessageDecoder& decoder,
                                                           const std::string& name) const {
    if (message_.BodyIsSinglePart()) return message_.Headers().HeaderValue(name);
    return decoder.Headers().Values(name);
}

TRkMessageClient::TBodyReader::TDecoderPtr TRkMessageClient::TBodyReader::ReadPartBody(
    TRkMessageDecoder& decoder, TStream& destination, bool& failed) {
    TDecoderPtr next;
    std::string error =
        ContentErrorOf([&] { next = decoder.ReadPartBody(destination, messageEnd_); });
    if (error.empty()) error = decoder.ContentError();
    failed = !error.empty();
    if (failed) message_.NoteContentError(error);
    return next;
}

TRkMessageClient::TBodyReader::TDecoderPtr TRkMessageClient::TBodyReader::StoreTextPart(
    TDecoderPtr decoder, bool intoMessageBody, int parentBeforeHeader) {
    TMemoryStream text;
    const int parentAtBody = message_.BoundaryStack().TopParentPart();
    // A text keeps what could be read of it.
    bool failed = false;
    TDecoderPtr next = ReadPartBody(*decoder, text, failed);
    if (intoMessageBody) {
        message_.Body().SetText(text.DataString());
        return next;
    }
    auto* part = new TRkText(&message_.Parts());
    part->Body().SetText(text.DataString());
    SetPartFields(*part, *decoder, false);
    PlacePart(*part, parentBeforeHeader, parentAtBody);
    return next;
}

TRkMessageClient::TBodyReader::TDecoderPtr TRkMessageClient::TBodyReader::StoreAttachmentPart(
    TDecoderPtr decoder, int parentBeforeHeader) {
    const int parentAtBody = message_.BoundaryStack().TopParentPart();
    // The attachment is owned here until it is stored whole; on every other path it is
    // destroyed with its file.
    std::unique_ptr<TRkAttachment> attachment(message_.CreateAttachment(decoder->Headers()));
    TStream* destination = nullptr;
    const std::string beginError =
        ContentErrorOf([&] { destination = &attachment->BeginStoring(); });
    bool failed = !beginError.empty();
    TDecoderPtr next;
    if (failed) {
        message_.NoteContentError(beginError);
        TDiscardStream discard;
        next = ReadPartBody(*decoder, discard, failed);
        return next;
    }
    {
        // Storing ends on every path. Ending it on a path that already fails can only fail
        // again: that second error is dropped, the first one being the one to report.
        TRkScopeExit endStoring([&attachment] {
            try {
                attachment->EndStoring();
            } catch (...) {
            }
        });
        next = ReadPartBody(*decoder, *destination, failed);
        endStoring.Release();
        const std::string endError = ContentErrorOf([&] { attachment->EndStoring(); });
        if (!endError.empty()) message_.NoteContentError(endError);
        failed = failed || !endError.empty();
    }
    // An attachment that could not be stored whole is dropped with its file.
    if (failed) return next;
    SetPartFields(*attachment, *decoder, true);
    attachment->SetDeclaredFileName(decoder->PartFileName());
    PlacePart(*attachment, parentBeforeHeader, parentAtBody);
    attachment.release();  // kept by the message's parts from here on
    return next;
}

void TRkMessageClient::TBodyReader::SetPartFields(TRkMessagePart& part,
                                                  const TRkMessageDecoder& decoder,
                                                  bool attachment) {
    const std::string contentType = PartHeaderValue(decoder, "Content-Type");
    part.SetContentType(part.MediaTypeOf(contentType));
    part.Headers().Add("Content-Type: " + contentType);
    part.SetCharSet(CharSetOfHeader(contentType));

    const auto* uue = dynamic_cast<const TRkMessageDecoderUUE*>(&decoder);
    if (attachment && uue) {
        part.SetContentTransfer(uue->CodingName() == "XXE" ? "XXE" : "UUE");
    } else if (attachment && StartsWithText(part.ContentType(), "application/mac-binhex40")) {
        part.SetContentTransfer("binhex40");
        part.Headers().Add("Content-Transfer-Encoding: binhex40");
    } else {
        const std::string encoding =
            TrimText(PartHeaderValue(decoder, "Content-Transfer-Encoding"));
        part.SetContentTransfer(encoding);
        part.Headers().Add("Content-Transfer-Encoding: " + encoding);
    }

    if (attachment) {
        static_cast<TRkAttachment&>(part).SetContentDisposition(
            PartHeaderValue(decoder, "Content-Disposition"));
    }
    part.SetContentID(PartHeaderValue(decoder, "Content-ID"));
    part.SetContentLocation(PartHeaderValue(decoder, "Content-Location"));
    part.SetContentDescription(PartHeaderValue(decoder, "Content-Description"));

    if (message_.BodyIsSinglePart()) return;
    part.ExtraHeaders().SetHeaderSeparator("=");
    const TStringList& headers = decoder.Headers();
    for (int i = 0; i < headers.Count(); ++i) {
        if (part.Headers().IndexOfHeader(headers.Names(i)) < 0) part.ExtraHeaders().Add(headers[i]);
    }
}

void TRkMessageClient::TBodyReader::PlacePart(TRkMessagePart& part, int parentBeforeHeader,
                                              int parentAtBody) {
    const int parent =
        StartsWithText(part.ContentType(), "multipart/") ? parentBeforeHeader : parentAtBody;
    part.SetParentPart(parent);
    // A parent index can point past the collection when an enclosing container could not
    // be stored and was dropped; the part then has no known enclosing boundary.
    std::string contentType;
    if (parent == -1) {
        contentType = message_.Headers().HeaderValue("Content-Type");
    } else if (parent >= 0 && parent < message_.Parts().Count()) {
        contentType = message_.Parts().Items(parent)->Headers().HeaderValue("Content-Type");
    }
    part.SetEnclosingBoundary(TRkMIMEBoundary::BoundaryOfContentType(contentType));
}

TRkMessageClient::TRkMessageClient(TComponent* owner) : TRkExplicitTLSClient(owner) {}

void TRkMessageClient::RemoveTrailingBlankLine(TStringList& lines) {
    if (lines.Count() > 0 && lines[lines.Count() - 1].empty()) lines.Delete(lines.Count() - 1);
}

std::string TRkMessageClient::ReadMessageLine(std::size_t cap, bool& cut) {
    EnsureConnected();
    return ReadCappedLine(*IOHandler(), "\n", cap, cut);
}

std::string TRkMessageClient::ReadHeader(TRkMessage& message,
                                         const std::string& alternateTerminator) {
    TRkWorkScope work(*this, wmRead);
    std::string line;
    TRkHeaderBlockLimit limit;
    for (;;) {
        bool cut = false;
        line = ReadMessageLine(MaxHeaderLineLength, cut);
        if (alternateTerminator.empty() ? (line.empty() || line == ".")
                                        : line == alternateTerminator) {
            break;
        }
        if (cut) message.NoteContentError(RSHeaderLineTooLong);
        // A sender that left out the empty line: the first line that is neither a header
        // field nor a continuation line begins the body.
        if (alternateTerminator.empty() && line.front() != ' ' && line.front() != '\t' &&
            !IsHeaderFieldLine(line)) {
            message.SetPendingBodyLine(std::move(line));
            line.clear();
            break;
        }
        if (line.empty()) continue;
        // Past the block's limit the header lines are read and dropped.
        if (!limit.Admits(line.size())) {
            message.NoteContentError(RSHeaderBlockTooLong);
            continue;
        }
        message.Headers().Add(line);
    }
    // Header values come from anyone: one that can not be understood leaves the properties
    // before it set and is kept as the message's error.
    try {
        message.ApplyHeaders();
    } catch (const Exception& e) {
        message.NoteContentError(e.Message());
    }
    return line;
}

void TRkMessageClient::ReadMessage(TRkMessage& message) {
    if (ReadHeader(message, "").empty()) ReadBody(message, ".");
}

void TRkMessageClient::ReadBody(TRkMessage& message, const std::string& delimiter) {
    if (message.NoDecode()) {
        ReadRawBody(message, delimiter);
        return;
    }
    TRkWorkScope work(*this, wmRead);
    TBodyReader reader(*this, message);
    // A body without MIME structure is read line by line when it is a text (uuencoded
    // blocks may lie in it); an attachment is one part, as it is with MIME-Version.
    const bool multipart = message.BoundaryStack().BoundaryCount() > 0;
    const bool lineMode = (message.Encoding() == meMIME && multipart) ||
                          (message.Encoding() == mePlainText &&
                           !IsBase64OrQuotedPrintable(BodyTransferEncoding(message)) &&
                           (multipart || MessageBodyIsText(message)));
    if (lineMode) {
        reader.ReadLineMode(delimiter);
    } else {
        reader.ReadSinglePart(delimiter);
    }
}

void TRkMessageClient::ReadRawBody(TRkMessage& message, const std::string& delimiter) {
    // Stored as CaptureLines stores lines, within the handler's CaptureLineLimit (so that
    // CaptureLineLimit + 1 lines may be kept), but with lines of any length. Lines past the
    // limit are read and dropped.
    const int limit = IOHandler() != nullptr ? IOHandler()->CaptureLineLimit() : 0;
    int count = 0;
    std::string pending = message.PendingBodyLine();
    message.SetPendingBodyLine("");
    for (;;) {
        bool cut = false;
        std::string line =
            pending.empty() ? ReadMessageLine(MaxPartLineLength, cut) : std::exchange(pending, {});
        if (line == delimiter) return;
        if (cut) message.NoteContentError(RSPartLineTooLong);
        if (limit > 0 && count > limit) {
            message.NoteContentError(RSMessageLineLimitExceeded);
            continue;
        }
        if (line.starts_with("..")) line.erase(0, 1);
        ++count;
        message.Body().Add(std::move(line));
    }
}

}  // namespace rook
