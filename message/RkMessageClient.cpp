#include "message/RkMessageClient.h"

#include "common/RkGlobal.h"
#include "core/RkIOHandler.h"
#include "message/RkMessage.h"
#include "message/RkMessageCoder.h"
#include "message/RkMessageCoderMIME.h"
#include "message/RkMessageCoderUUE.h"
#include "message/RkMessageParts.h"
#include "message/RkTCPStream.h"

namespace rook {

namespace {

// The part decoders the reader asks, in this order, whether a body line starts a part.
const TRkMessageDecoderRegistration mimeDecoders("MIME", std::make_unique<TRkMessageDecoderInfoMIME>());
const TRkMessageDecoderRegistration uueDecoders("UUE", std::make_unique<TRkMessageDecoderInfoUUE>());

}  // namespace

// The state of one ReadBody call.
class TRkMessageClient::TBodyReader {
public:
    TBodyReader(TRkMessageClient& client, TRkMessage& message)
        : client_(client), message_(message) {}

    void ReadLineMode(const std::string& delimiter);
    void ReadSinglePart(const std::string& delimiter);

private:
    using TDecoderPtr = std::unique_ptr<TRkMessageDecoder>;

    // Reads the parts that follow each other from decoder on, until one ends without
    // meeting the next boundary.
    void ReadParts(TDecoderPtr decoder);
    TDecoderPtr StoreTextPart(TDecoderPtr decoder, bool intoMessageBody, int parentBeforeHeader);
    TDecoderPtr StoreAttachmentPart(TDecoderPtr decoder, int parentBeforeHeader);
    void SetPartFields(TRkMessagePart& part, const TRkMessageDecoder& decoder, bool attachment);
    void PlacePart(TRkMessagePart& part, int parentBeforeHeader, int parentAtBody);
    std::string PartHeaderValue(const TRkMessageDecoder& decoder, const std::string& name) const;
    void AttachSource(TRkMessageDecoder& decoder) {
        decoder.SetOwnsSource(true);
        decoder.SetSource(new TRkTCPStream(&client_));
    }
    [[noreturn]] static void RaiseUnknownPartType() {
        ERkException::RaiseError(RSUnknownMessagePartType);
    }

    TRkMessageClient& client_;
    TRkMessage& message_;
    bool messageEnd_ = false;
};

void TRkMessageClient::TBodyReader::ReadLineMode(const std::string& delimiter) {
    while (!messageEnd_) {
        std::string line = client_.ReadMessageLine();
        if (line == delimiter) break;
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
        switch (decoder->PartKind()) {
            case pkText:
                decoder = StoreTextPart(std::move(decoder), false, parentBeforeHeader);
                break;
            case pkAttachment:
                decoder = StoreAttachmentPart(std::move(decoder), parentBeforeHeader);
                break;
            default:
                RaiseUnknownPartType();
        }
    }
}

void TRkMessageClient::TBodyReader::ReadSinglePart(const std::string& delimiter) {
    message_.SetBodyIsSinglePart(true);
    auto decoder = std::make_unique<TRkMessageDecoderMIME>(&message_);
    AttachSource(*decoder);
    decoder->ClassifyMessageBody();
    switch (decoder->PartKind()) {
        case pkText:
            StoreTextPart(std::move(decoder), true, -1);
            break;
        case pkAttachment:
            StoreAttachmentPart(std::move(decoder), -1);
            break;
        default:
            RaiseUnknownPartType();
    }
    // A part that ended early (at a boundary line, or dropped because it could not be
    // stored) leaves the rest of the message on the connection: read it up to the end so
    // that the connection stays in step with the server.
    while (!messageEnd_) {
        std::string line = client_.ReadMessageLine();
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

TRkMessageClient::TBodyReader::TDecoderPtr TRkMessageClient::TBodyReader::StoreTextPart(
    TDecoderPtr decoder, bool intoMessageBody, int parentBeforeHeader) {
    TMemoryStream text;
    const int parentAtBody = message_.BoundaryStack().TopParentPart();
    TDecoderPtr next = decoder->ReadPartBody(text, messageEnd_);
    if (intoMessageBody) {
        message_.Body().SetText(text.DataString());
        return next;
    }
    auto* part = new TRkText(&message_.Parts());
    part->Body().SetText(text.DataString());
    RemoveTrailingBlankLine(part->Body());
    SetPartFields(*part, *decoder, false);
    PlacePart(*part, parentBeforeHeader, parentAtBody);
    return next;
}

TRkMessageClient::TBodyReader::TDecoderPtr TRkMessageClient::TBodyReader::StoreAttachmentPart(
    TDecoderPtr decoder, int parentBeforeHeader) {
    const int parentAtBody = message_.BoundaryStack().TopParentPart();
    TRkAttachment* attachment = message_.CreateAttachment(decoder->Headers());
    TDecoderPtr next;
    bool storing = false;
    try {
        TStream& destination = attachment->BeginStoring();
        storing = true;
        next = decoder->ReadPartBody(destination, messageEnd_);
        SetPartFields(*attachment, *decoder, true);
        attachment->SetDeclaredFileName(decoder->PartFileName());
        PlacePart(*attachment, parentBeforeHeader, parentAtBody);
        decoder.reset();
        storing = false;
        attachment->EndStoring();
    } catch (...) {
        // An attachment that could not be stored whole is dropped with its file; reading
        // goes on with the next line.
        if (storing) {
            try {
                attachment->EndStoring();
            } catch (...) {
            }
        }
        delete attachment;
    }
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
        const std::string encoding = PartHeaderValue(decoder, "Content-Transfer-Encoding");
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

std::string TRkMessageClient::ReadMessageLine() {
    EnsureConnected();
    TRkIOHandler& handler = *IOHandler();
    std::string line = handler.ReadLine();
    // A silent server must not read as an endless run of empty lines.
    if (handler.LastReadTimedOut()) ERkReadTimeout::RaiseError("Read Timeout");
    return line;
}

std::string TRkMessageClient::ReadHeader(TRkMessage& message,
                                         const std::string& alternateTerminator) {
    TRkWorkScope work(*this, wmRead);
    std::string line;
    for (;;) {
        line = ReadMessageLine();
        if (alternateTerminator.empty() ? (line.empty() || line == ".")
                                        : line == alternateTerminator) {
            break;
        }
        if (!line.empty()) message.Headers().Add(line);
    }
    message.ApplyHeaders();
    return line;
}

void TRkMessageClient::ReadBody(TRkMessage& message, const std::string& delimiter) {
    if (message.NoDecode()) {
        // The raw body, only dot-stuffing undone.
        for (;;) {
            std::string line = ReadMessageLine();
            if (line == delimiter) return;
            if (line.starts_with("..")) line.erase(0, 1);
            message.Body().Add(std::move(line));
        }
    }
    TRkWorkScope work(*this, wmRead);
    TBodyReader reader(*this, message);
    const bool lineMode =
        (message.Encoding() == meMIME && message.BoundaryStack().BoundaryCount() > 0) ||
        (message.Encoding() == mePlainText &&
         !IsBase64OrQuotedPrintable(message.ContentTransferEncoding()));
    if (lineMode) {
        reader.ReadLineMode(delimiter);
    } else {
        reader.ReadSinglePart(delimiter);
    }
}

}  // namespace rook
