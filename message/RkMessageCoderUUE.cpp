#include "message/RkMessageCoderUUE.h"

#include "common/RkGlobal.h"
#include "message/RkCoderUUE.h"
#include "message/RkCoderXXE.h"
#include "message/RkGlobalProtocols.h"
#include "message/RkMessage.h"
#include "message/RkPartOutput.h"

namespace rook {

std::unique_ptr<TRkMessageDecoder> TRkMessageDecoderUUE::DetectStart(TRkMessage& message,
                                                                     const std::string& line) {
    if (line.size() < 10 || !SameTextNoCase(line.substr(0, 6), "begin ")) return nullptr;
    // The file mode: three or four octal digits ("644", "0644").
    std::size_t modeEnd = 6;
    while (modeEnd < line.size() && modeEnd < 10 && line[modeEnd] >= '0' && line[modeEnd] <= '7')
        ++modeEnd;
    if (modeEnd < 9 || modeEnd >= line.size() || line[modeEnd] != ' ') return nullptr;
    auto decoder = std::make_unique<TRkMessageDecoderUUE>(&message);
    const std::string_view name = std::string_view(line).substr(modeEnd + 1);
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
    std::string line;
    if (!NextBodyLine(line, messageEnd) || line.empty()) return nullptr;

    std::unique_ptr<TRkDecoder00E> decoder;
    const auto first = static_cast<unsigned char>(line.front());
    if (first >= ' ' && first <= 'U') {
        decoder = std::make_unique<TRkDecoderUUE>();
        codingName_ = "UUE";
    } else if (first == 'h') {
        decoder = std::make_unique<TRkDecoderXXE>();
        codingName_ = "XXE";
    } else {
        ERkDecodeError::RaiseError(RSUnrecognizedUUEEncodingScheme);
    }
    TRkBufferedOutput output(destination);
    decoder->StartDecoding(&output);
    // The line of a lone fill character that encoders write before "end" holds no data.
    const std::string fillOnly(1, decoder->FillChar());
    do {
        if (!TrimText(line).empty() && line != fillOnly) decoder->Decode(line, 1, -1);
    } while (NextBodyLine(line, messageEnd) && !SameTextNoCase(TrimText(line), "end"));
    if (messageEnd) NoteContentError(RSUUEBlockWithoutEnd);
    decoder->FinishDecoding();
    output.Flush();
    return nullptr;
}

}  // namespace rook
