#include "message/RkMessageCoderUUE.h"

#include "common/RkGlobal.h"
#include "message/RkCoderUUE.h"
#include "message/RkCoderXXE.h"
#include "message/RkGlobalProtocols.h"
#include "message/RkMessage.h"
#include "message/RkMessageCoderMIME.h"

namespace rook {

bool IsUUEBeginLine(std::string_view line, std::string_view& name) {
    if (line.size() < 10 || !SameTextNoCase(line.substr(0, 6), "begin ")) return false;
    // The file mode: three or four octal digits ("644", "0644").
    std::size_t modeEnd = 6;
    while (modeEnd < line.size() && modeEnd < 10 && line[modeEnd] >= '0' && line[modeEnd] <= '7')
        ++modeEnd;
    if (modeEnd < 9 || modeEnd >= line.size() || line[modeEnd] != ' ') return false;
    name = line.substr(modeEnd + 1);
    return true;
}

TRkUUEBlock::TRkUUEBlock(TStream& destination) : output_(destination) {}

TRkUUEBlock::~TRkUUEBlock() = default;

bool TRkUUEBlock::Add(std::string_view line) {
    if (ended_) return false;
    if (!decoder_) {
        if (line.empty()) {
            ended_ = true;
            return false;
        }
        const auto first = static_cast<unsigned char>(line.front());
        if (first >= ' ' && first <= 'U') {
            decoder_ = std::make_unique<TRkDecoderUUE>();
            codingName_ = "UUE";
        } else if (first == 'h') {
            decoder_ = std::make_unique<TRkDecoderXXE>();
            codingName_ = "XXE";
        } else {
            ERkDecodeError::RaiseError(RSUnrecognizedUUEEncodingScheme);
        }
        decoder_->StartDecoding(&output_);
    } else if (SameTextNoCase(TrimText(line), "end")) {
        ended_ = true;
        return false;
    }
    const bool fillOnly = line.size() == 1 && line.front() == decoder_->FillChar();
    if (!TrimText(line).empty() && !fillOnly) decoder_->Decode(line, 1, -1);
    return true;
}

void TRkUUEBlock::Finish() {
    if (decoder_) decoder_->FinishDecoding();
    output_.Flush();
}

std::unique_ptr<TRkMessageDecoder> TRkMessageDecoderUUE::DetectStart(TRkMessage& message,
                                                                     const std::string& line) {
    std::string_view name;
    if (!IsUUEBeginLine(line, name)) return nullptr;
    auto decoder = std::make_unique<TRkMessageDecoderUUE>(&message);
    // The name is a sender's: only a safe base name reaches the attachment, while the part's
    // disposition keeps the name as declared, as a MIME part's does.
    decoder->SetPartFileName(SafeFileName(name));
    std::string quoted;
    for (char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    decoder->Headers().Add("Content-Disposition=attachment; filename=\"" + quoted + "\"");
    decoder->SetPartKind(pkAttachment);
    return decoder;
}

bool TRkMessageDecoderUUE::NextBodyLine(std::string& line, bool& messageEnd) {
    line = ReadSourceLine("\n", MaxPartLineLength);
    if (line == ".") {
        messageEnd = true;
        return false;
    }
    UndoDotStuffing(line);
    return true;
}

std::unique_ptr<TRkMessageDecoder> TRkMessageDecoderUUE::ReadPartBody(TStream& destination,
                                                                      bool& messageEnd) {
    messageEnd = false;
    TRkUUEBlock block(destination);
    TRkMessage* message = OwnerMessage();
    std::unique_ptr<TRkMessageDecoder> next;
    std::string line;
    while (NextBodyLine(line, messageEnd)) {
        // A block left open in a preamble ends where the multipart's parts begin.
        const TRkDelimiter delimiter =
            message != nullptr ? message->BoundaryStack().FindDelimiter(line) : TRkDelimiter();
        if (delimiter) {
            message->BoundaryStack().PassDelimiter(delimiter);
            if (!delimiter.Close) next = std::make_unique<TRkMessageDecoderMIME>(message);
            NoteContentError(RSUUEBlockWithoutEnd);
            break;
        }
        if (!block.Add(line)) break;
    }
    codingName_ = block.CodingName();
    if (messageEnd && !block.CodingName().empty()) NoteContentError(RSUUEBlockWithoutEnd);
    block.Finish();
    return next;
}

}  // namespace rook
