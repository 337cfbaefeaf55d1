#include "message/RkPartOutput.h"

#include <cstring>
#include <utility>

#include "common/RkGlobal.h"
#include "message/RkCoderBinHex4.h"
#include "message/RkCoderMIME.h"
#include "message/RkCoderQuotedPrintable.h"
#include "message/RkMessageCoderUUE.h"
#include "message/RkMessageParts.h"

namespace rook {

namespace {

// The text of a uuencoded body that may come before its "begin" line.
constexpr std::size_t UUEPreambleLimit = 64 * 1024;

bool IsUuencodeName(std::string_view encoding) {
    return SameTextNoCase(encoding, "x-uuencode") || SameTextNoCase(encoding, "uuencode") ||
           SameTextNoCase(encoding, "x-uue") || SameTextNoCase(encoding, "uue");
}

}  // namespace

std::int64_t TRkBufferedOutput::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    const auto size = static_cast<std::size_t>(count);
    // The held bytes never outgrow one block: a buffer that doubled past it would be the
    // allocation the heap gives back to the system after every part and asks for again.
    if (held_.size() + size > kBlockSize) {
        Flush();
        if (size >= kBlockSize) {
            target_.WriteBuffer(buffer, count);
            return count;
        }
    }
    if (held_.capacity() < kBlockSize) held_.reserve(kBlockSize);
    held_.append(static_cast<const char*>(buffer), size);
    return count;
}

std::int64_t TRkBufferedOutput::Seek(std::int64_t offset, TSeekOrigin origin) {
    if (offset == 0 && origin == soCurrent) {
        return target_.Seek(0, soCurrent) + static_cast<std::int64_t>(held_.size());
    }
    Flush();
    return target_.Seek(offset, origin);
}

void TRkBufferedOutput::Flush() {
    if (held_.empty()) return;
    target_.WriteBuffer(held_.data(), static_cast<std::int64_t>(held_.size()));
    held_.clear();
}

TRkPartOutput::TRkPartOutput(TStream& destination, std::string_view encoding)
    : output_(destination) {
    if (SameTextNoCase(encoding, "base64")) {
        kind_ = TKind::Base64;
        decoder_ = std::make_unique<TRkDecoderMIMELineByLine>();
    } else if (SameTextNoCase(encoding, "quoted-printable")) {
        kind_ = TKind::QuotedPrintable;
        decoder_ = std::make_unique<TRkDecoderQuotedPrintable>();
    } else if (SameTextNoCase(encoding, "binhex40")) {
        kind_ = TKind::BinHex;
        decoder_ = std::make_unique<TRkDecoderBinHex4>();
    } else if (IsUuencodeName(encoding)) {
        kind_ = TKind::Uuencode;
    }
    if (decoder_) decoder_->StartDecoding(&output_);
}

TRkPartOutput::~TRkPartOutput() = default;

template <class TWork>
void TRkPartOutput::Guarded(TWork&& work) {
    const std::string error = ContentErrorOf(work);
    if (error.empty()) return;
    if (error_.empty()) error_ = error;
    kind_ = TKind::Skip;
    heldText_.clear();
    heldBase64_.clear();
    binHexBlock_.clear();
    linesBeforeBegin_.clear();
}

void TRkPartOutput::Write(std::string_view text, bool lineEnds) {
    if (kind_ == TKind::Skip) return;
    Guarded([&] { WriteLine(text, lineEnds); });
}

void TRkPartOutput::WriteLine(std::string_view text, bool lineEnds) {
    switch (kind_) {
        case TKind::Base64:
            heldBase64_.append(text);
            if (heldBase64_.size() >= Base64Batch) DecodeHeldBase64();
            break;
        case TKind::QuotedPrintable:
            WriteQuotedPrintable(text, lineEnds);
            break;
        case TKind::BinHex:
            binHexBlock_.append(text);
            break;
        case TKind::Uuencode:
            WriteUuencoded(text, lineEnds);
            break;
        case TKind::Copy:
            WritePendingLineBreak();
            output_.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
            lineBreakPending_ = lineEnds;
            break;
        case TKind::Skip:
            break;
    }
}

void TRkPartOutput::DecodeHeldBase64() {
    if (heldBase64_.empty()) return;
    decoder_->Decode(heldBase64_, 1, -1);
    heldBase64_.clear();
}

void TRkPartOutput::WritePendingLineBreak() {
    if (!lineBreakPending_) return;
    output_.WriteBuffer("\r\n", 2);
    lineBreakPending_ = false;
}

void TRkPartOutput::WriteQuotedPrintable(std::string_view text, bool lineEnds) {
    heldText_.append(text);
    const auto blankAt = [this](std::size_t i) {
        return heldText_[i] == ' ' || heldText_[i] == '\t';
    };
    std::size_t cut = heldText_.size();
    while (cut > 0 && blankAt(cut - 1)) --cut;
    if (lineEnds) {
        // Blanks at the end of a line are transport padding; a line ending in "=" (a soft
        // line break) continues on the next line. The line break of a hard line end waits
        // at the front of the held text, decoded with the next line.
        heldText_.resize(cut);
        decoder_->Decode(heldText_, 1, -1);
        const bool softBreak = !heldText_.empty() && heldText_.back() == '=';
        heldText_.assign(softBreak ? "" : "\r\n");
        return;
    }
    // A piece of a long line: decode all but what the rest of the line may still change,
    // that is an escape that may be cut off ("=" or "=X") and the blanks before it and at
    // the end (dropped only at the end of a line). A run of blanks longer than any line is
    // passed on as data.
    if (cut >= 1 && heldText_[cut - 1] == '=') {
        cut -= 1;
    } else if (cut >= 2 && heldText_[cut - 2] == '=') {
        cut -= 2;
    }
    while (cut > 0 && blankAt(cut - 1)) --cut;
    if (cut == 0 && heldText_.size() > MaxPartLineLength) cut = heldText_.size() - 2;
    if (cut == 0) return;
    decoder_->Decode(std::string_view(heldText_).substr(0, cut), 1, -1);
    heldText_.erase(0, cut);
}

void TRkPartOutput::WriteUuencoded(std::string_view text, bool lineEnds) {
    if (uueEnded_) return;
    if (heldText_.size() + text.size() > MaxPartLineLength)
        ERkDecodeError::RaiseError(RSPartLineTooLong);
    heldText_.append(text);
    if (!lineEnds) return;
    const std::string line = std::exchange(heldText_, {});
    if (uueBlock_) {
        uueEnded_ = !uueBlock_->Add(line);
        return;
    }
    std::string_view name;
    if (IsUUEBeginLine(line, name)) {
        linesBeforeBegin_.clear();
        uueBlock_ = std::make_unique<TRkUUEBlock>(output_);
        return;
    }
    linesBeforeBegin_.push_back(line);
    bytesBeforeBegin_ += line.size();
    if (bytesBeforeBegin_ > UUEPreambleLimit) CopyLinesBeforeBegin();
}

void TRkPartOutput::CopyLinesBeforeBegin() {
    kind_ = TKind::Copy;
    const std::vector<std::string> lines = std::move(linesBeforeBegin_);
    linesBeforeBegin_.clear();
    for (const std::string& line : lines) WriteLine(line, true);
}

void TRkPartOutput::Finish(bool messageEnded) {
    Guarded([&] {
        if (kind_ == TKind::Uuencode && uueBlock_) uueBlock_->Finish();
        if (kind_ == TKind::Uuencode && !uueBlock_) CopyLinesBeforeBegin();
        if (kind_ == TKind::BinHex) decoder_->Decode(binHexBlock_, 1, -1);
        if (kind_ == TKind::Base64) {
            DecodeHeldBase64();
            FlushCarry(static_cast<TRkDecoderMIMELineByLine&>(*decoder_));
        }
        if (kind_ == TKind::QuotedPrintable && messageEnded) decoder_->Decode(heldText_, 1, -1);
        if (decoder_) decoder_->FinishDecoding();
        if (messageEnded) WritePendingLineBreak();
        output_.Flush();
    });
}

}  // namespace rook
