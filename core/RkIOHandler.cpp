#include "core/RkIOHandler.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "common/RkScopeExit.h"
#include "core/RkIOHandlerStack.h"
#include "stack/RkStack.h"

namespace rook {

namespace {

struct THandlerClassRegistry {
    TRkIOHandlerClass defaultClass = nullptr;
    std::vector<TRkIOHandlerClass> classes;
};

THandlerClassRegistry& Registry() {
    static THandlerClassRegistry registry;
    return registry;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TRkDeadline

TRkDeadline TRkDeadline::After(int milliseconds) {
    TRkDeadline deadline;
    if (milliseconds >= 0) {
        deadline.limited_ = true;
        deadline.start_ = TickCount();
        deadline.limit_ = milliseconds;
    }
    return deadline;
}

TRkDeadline TRkDeadline::ForWait(int timeout, int readTimeout) {
    if (timeout == WaitDefault) return readTimeout > 0 ? After(readTimeout) : TRkDeadline();
    return After(timeout);
}

int TRkDeadline::Left() const {
    if (!limited_) return WaitForever;
    const std::int64_t left = limit_ - static_cast<std::int64_t>(TickDelta(start_, TickCount()));
    // At most limit_, so it fits an int.
    return static_cast<int>(std::max<std::int64_t>(0, left));
}

TRkDeadline TRkDeadline::Earlier(const TRkDeadline& other) const {
    if (!other.limited_) return *this;
    if (!limited_) return other;
    return other.Left() < Left() ? other : *this;
}

// ---------------------------------------------------------------------------------------
// TRkConnectionIntercept

TRkConnectionIntercept::TRkConnectionIntercept(TComponent* owner) : TRkBaseComponent(owner) {}

void TRkConnectionIntercept::SetIntercept(TRkConnectionIntercept* value) {
    int links = 0;
    for (TRkConnectionIntercept* next = value; next != nullptr; next = next->intercept_) {
        ++links;
        if (next == this) {
            ERkInterceptCircularLink::RaiseError(
                FormatText("%d: Circular links are not allowed", {links}));
        }
    }
    if (intercept_ == value) return;
    if (intercept_ != nullptr) intercept_->RemoveFreeNotification(this);
    intercept_ = value;
    if (intercept_ != nullptr) intercept_->FreeNotification(this);
}

void TRkConnectionIntercept::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && component == intercept_) intercept_ = nullptr;
    TRkBaseComponent::Notification(component, operation);
}

void TRkConnectionIntercept::InterceptConnect(TComponent* connection) {
    connection_ = connection;
    if (OnConnect) OnConnect(this);
    if (intercept_ != nullptr) intercept_->InterceptConnect(connection);
}

void TRkConnectionIntercept::InterceptDisconnect() {
    if (intercept_ != nullptr) intercept_->InterceptDisconnect();
    if (OnDisconnect) OnDisconnect(this);
    connection_ = nullptr;
}

void TRkConnectionIntercept::InterceptReceive(TRkByteArray& bytes) {
    if (intercept_ != nullptr) intercept_->InterceptReceive(bytes);
    if (OnReceive) OnReceive(this, bytes);
}

void TRkConnectionIntercept::InterceptSend(TRkByteArray& bytes) {
    if (OnSend) OnSend(this, bytes);
    if (intercept_ != nullptr) intercept_->InterceptSend(bytes);
}

// ---------------------------------------------------------------------------------------
// TRkIOHandler: life cycle and settings

TRkIOHandler::TRkIOHandler(TComponent* owner) : TRkComponent(owner) {}

TRkIOHandler::~TRkIOHandler() { TRkIOHandler::CloseHandler(); }

void TRkIOHandler::SetHost(const std::string& value) { host_ = value; }
void TRkIOHandler::SetPort(int value) { port_ = value; }
std::string TRkIOHandler::Destination() const { return destination_; }
void TRkIOHandler::SetDestination(const std::string& value) { destination_ = value; }

void TRkIOHandler::SetIntercept(TRkConnectionIntercept* value) {
    if (intercept_ == value) return;
    if (intercept_ != nullptr) intercept_->RemoveFreeNotification(this);
    intercept_ = value;
    if (intercept_ != nullptr) intercept_->FreeNotification(this);
}

void TRkIOHandler::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && component == intercept_) intercept_ = nullptr;
    TRkComponent::Notification(component, operation);
}

void TRkIOHandler::OpenHandler() {
    handlerOpen_ = false;
    peerClosed_ = false;
    stagingBuffer_ = std::make_unique<TRkBuffer>();
    receiveBuffer_ = std::make_unique<TRkBuffer>(
        [this](TRkBuffer&, std::int64_t count) { ReportWork(wmRead, count); });
    handlerOpen_ = true;
}

void TRkIOHandler::CloseHandler() {
    if (intercept_ != nullptr) intercept_->InterceptDisconnect();
    handlerOpen_ = false;
}

bool TRkIOHandler::IsConnected() {
    DetectDisconnect(false, false);
    if (!handlerOpen_ || !receiveBuffer_) return false;
    return receiveBuffer_->UnreadSize() > 0 || !peerClosed_;
}

bool TRkIOHandler::WaitReadable(int /*timeout*/) { return false; }

void TRkIOHandler::WriteToSource(TRkByteArray& bytes) {
    DetectDisconnect(true, true);
    if (intercept_ != nullptr) intercept_->InterceptSend(bytes);
}

bool TRkIOHandler::ReceiveBufferEmpty() const {
    return !receiveBuffer_ || receiveBuffer_->UnreadSize() == 0;
}

std::string TRkIOHandler::TakeReceiveBufferText() {
    return receiveBuffer_ ? receiveBuffer_->TakeText(-1) : std::string();
}

void TRkIOHandler::RaisePeerClosed() {
    ERkConnClosedGracefully::RaiseError("Connection Closed Gracefully.");
}

TRkBuffer& TRkIOHandler::RequireReceiveBuffer() const {
    if (!receiveBuffer_) ERkException::RaiseError("Not Connected");
    return *receiveBuffer_;
}

// ---------------------------------------------------------------------------------------
// Writing

void TRkIOHandler::WriteBytes(const TRkByteArray& bytes) {
    if (bytes.empty()) return;
    if (!outputBuffer_) {
        TRkByteArray outgoing = bytes;
        WriteToSource(outgoing);
        return;
    }
    outputBuffer_->Append(bytes);
    if (outputFlushThreshold_ > 0 && outputBuffer_->UnreadSize() >= outputFlushThreshold_) {
        FlushWriteBuffer(outputFlushThreshold_);
    }
}

void TRkIOHandler::WriteText(std::string_view text) {
    if (text.empty()) return;
    WriteBytes(TextToBytes(text));
}

void TRkIOHandler::WriteLine(std::string_view text) {
    std::string line(text);
    line += EOL;
    WriteText(line);
}

void TRkIOHandler::WriteLines(const TStringList& lines, bool writeCount) {
    BeginWriteBuffering(-1);
    try {
        if (writeCount) WriteInt32Value(lines.Count(), true);
        for (const std::string& line : lines) WriteLine(line);
    } catch (...) {
        try {
            EndWriteBuffering();
        } catch (const std::exception&) {
            // The first failure is the one worth reporting.
        }
        throw;
    }
    EndWriteBuffering();
}

void TRkIOHandler::WriteStream(TStream& stream, std::int64_t byteCount, bool writeByteCount) {
    std::int64_t length = byteCount;
    if (byteCount < 0) {
        length = stream.Size() - stream.Position();
    } else if (byteCount == 0) {
        stream.SetPosition(0);
        length = stream.Size();
    }
    if (!useLargeStreams_ && length > std::numeric_limits<std::int32_t>::max()) {
        ERkIoHandlerRequiresLargeStream::RaiseError("");
    }
    if (writeByteCount) {
        if (useLargeStreams_) {
            WriteInt64Value(length, true);
        } else {
            WriteInt32Value(static_cast<std::int32_t>(length), true);
        }
    }
    TRkWorkScope work(*this, wmWrite, length);
    TRkByteArray chunk;
    while (length > 0) {
        const std::int64_t wanted = std::min<std::int64_t>(std::max(sendBufferSize_, 1), length);
        chunk.clear();
        const std::int64_t got = StreamReadBytes(stream, chunk, 0, wanted);
        if (got <= 0) ERkNoDataToRead::RaiseError("No data to read.");
        chunk.resize(static_cast<std::size_t>(got));
        WriteBytes(chunk);
        length -= got;
    }
}

std::int64_t TRkIOHandler::SendFile(const std::string& fileName, bool /*enableTransferFile*/) {
    if (!FileExists(fileName)) {
        ERkFileNotFound::RaiseError(FormatText("File \"%s\" not found", {fileName}));
    }
    TReadFileExclusiveStream stream(fileName);
    const std::int64_t size = stream.Size();
    WriteStream(stream, 0, false);
    return size;
}

void TRkIOHandler::WriteByteValue(std::uint8_t value) { WriteBytes(ByteToBytes(value)); }

void TRkIOHandler::WriteInt32Value(std::int32_t value, bool convert) {
    std::uint32_t v = static_cast<std::uint32_t>(value);
    if (convert) v = SharedStack()->HostToNet32(v);
    WriteBytes(UInt32ToBytes(v));
}

void TRkIOHandler::WriteInt64Value(std::int64_t value, bool convert) {
    std::uint64_t v = static_cast<std::uint64_t>(value);
    if (convert) v = SharedStack()->HostToNet64(v);
    WriteBytes(Int64ToBytes(static_cast<std::int64_t>(v)));
}

// ---------------------------------------------------------------------------------------
// Write buffering

void TRkIOHandler::BeginWriteBuffering(int threshold) {
    if (outputBuffer_) {
        outputBuffer_->Reset();
    } else {
        outputBuffer_ = std::make_unique<TRkBuffer>();
    }
    outputFlushThreshold_ = threshold;
}

void TRkIOHandler::FlushWriteBuffer(int count) {
    if (!outputBuffer_ || outputBuffer_->UnreadSize() == 0) return;
    const std::int64_t held = outputBuffer_->UnreadSize();
    TRkByteArray bytes;
    outputBuffer_->TakeBytes(bytes, count < 0 ? held : std::min<std::int64_t>(count, held), false);
    WriteToSource(bytes);
}

void TRkIOHandler::ClearWriteBuffer() {
    if (outputBuffer_) outputBuffer_->Reset();
}

void TRkIOHandler::EndWriteBuffering() {
    const TRkScopeExit discard([this] { outputBuffer_.reset(); });
    FlushWriteBuffer(-1);
}

void TRkIOHandler::CancelWriteBuffering() {
    ClearWriteBuffer();
    EndWriteBuffering();
}

// ---------------------------------------------------------------------------------------
// Line reading

bool TRkIOHandler::LineTooLong(std::int64_t terminatorAt, std::int64_t searched, int maxLength,
                               bool lfTerminator) const {
    if (maxLength <= 0) return false;
    const std::int64_t length = terminatorAt >= 0 ? terminatorAt : searched;
    if (length <= maxLength) return false;
    // With LF as terminator a CR right before it belongs to the line end, so a CR LF line
    // of exactly maxLength characters is not too long.
    return !(lfTerminator && length == maxLength + 1 && receiveBuffer_->PeekByte(maxLength) == CR);
}

void TRkIOHandler::TakeOverlongLine(std::string& line, int maxLength) {
    if (maxLineAction_ == maException) {
        ERkReadLnMaxLineLengthExceeded::RaiseError("Max line length exceeded.");
    }
    lastLineSplit_ = true;
    receiveBuffer_->TakeTextInto(line, maxLength);
}

std::string TRkIOHandler::ReadLine(std::string_view terminator, int timeout, int maxLength) {
    std::string line;
    ReadLineInto(line, terminator, timeout, maxLength);
    return line;
}

void TRkIOHandler::ReadLineInto(std::string& line, std::string_view terminator, int timeout,
                                int maxLength) {
    if (maxLength < 0) maxLength = maxLineLength_;
    if (terminator.empty()) terminator = "\n";
    const bool lfTerminator = terminator == "\n";
    const auto patternLength = static_cast<std::int64_t>(terminator.size());
    lastLineSplit_ = false;
    lastReadTimedOut_ = false;
    // Made before the first wait; a line already buffered needs no clock.
    std::optional<TRkDeadline> deadline;

    std::int64_t found = -1;
    std::int64_t searched = 0;
    for (;;) {
        const std::int64_t size = receiveBuffer_ ? receiveBuffer_->UnreadSize() : 0;
        if (size > searched) {
            // Resume where the last search ended, allowing for a terminator cut in two.
            found = receiveBuffer_->IndexOfPattern(
                terminator, std::max<std::int64_t>(0, searched - (patternLength - 1)));
            searched = size;
        }
        if (LineTooLong(found, searched, maxLength, lfTerminator)) {
            TakeOverlongLine(line, maxLength);
            return;
        }
        if (found >= 0) break;

        // Each wait gets only what is left of the line's time, so the line as a whole ends
        // in time even when every wait brings a byte.
        if (!deadline) {
            deadline = TRkDeadline::ForWait(timeout, readTimeout_).Earlier(scopeDeadline_);
        } else if (deadline->Passed()) {
            lastReadTimedOut_ = true;
        }
        if (!lastReadTimedOut_) {
            DetectDisconnect(true, true);
            lastReadTimedOut_ = FillFromSource(true, deadline->Left(), false) == -1;
        }
        if (lastReadTimedOut_) {
            line.clear();
            return;
        }
    }
    receiveBuffer_->TakeTextInto(line, found + patternLength);
    line.resize(static_cast<std::size_t>(found));
    if (lfTerminator && !line.empty() && line.back() == CR) line.pop_back();
}

std::string TRkIOHandler::ReadLineAllowSplit(bool& wasSplit, std::string_view terminator,
                                             int timeout, int maxLength) {
    std::string line;
    ReadLineAllowSplitInto(line, wasSplit, terminator, timeout, maxLength);
    return line;
}

void TRkIOHandler::ReadLineAllowSplitInto(std::string& line, bool& wasSplit,
                                          std::string_view terminator, int timeout, int maxLength) {
    const TRkScopeExit restore([this, saved = maxLineAction_] { maxLineAction_ = saved; });
    maxLineAction_ = maSplit;
    ReadLineInto(line, terminator, timeout, maxLength);
    wasSplit = lastLineSplit_;
}

std::string TRkIOHandler::ReadNonEmptyLine(int maxAttempts) {
    std::string line;
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        line = TrimText(ReadLine());
        // A time-out is not a blank line: waiting again would never end on a silent peer.
        if (!line.empty() || lastReadTimedOut_) break;
    }
    return line;
}

void TRkIOHandler::RaiseIfReadTimedOut() const {
    if (lastReadTimedOut_) ERkReadTimeout::RaiseError(RSReadTimeout);
}

int TRkIOHandler::FillTimedOut(bool raiseOnTimeout) {
    if (raiseOnTimeout) ERkReadTimeout::RaiseError(RSReadTimeout);
    return -1;
}

void TRkIOHandler::CaptureLines(TPersistent& destination, int& lineCount, bool unstuffDots,
                                std::string_view delimiter) {
    lineCount = 0;
    auto* list = dynamic_cast<TStringList*>(&destination);
    auto* stream = dynamic_cast<TStream*>(&destination);
    if (list == nullptr && stream == nullptr) {
        ERkObjectTypeNotSupported::RaiseError("Object type not supported.");
    }
    TRkWorkScope work(*this, wmRead, 0);
    for (;;) {
        std::string line = ReadLine();
        RaiseIfReadTimedOut();
        if (line == delimiter) break;
        if (captureLineLimit_ > 0 && lineCount > captureLineLimit_) {
            ERkMaxCaptureLineExceeded::RaiseError("Maximum number of line allowed exceeded");
        }
        if (unstuffDots && line.starts_with("..")) line.erase(0, 1);
        ++lineCount;
        if (list != nullptr) {
            list->Add(std::move(line));
        } else {
            line += EOL;
            StreamWriteText(*stream, line);
        }
    }
}

void TRkIOHandler::CaptureLines(TPersistent& destination) {
    int count = 0;
    CaptureLines(destination, count, true, ".");
}

void TRkIOHandler::CaptureLines(TPersistent& destination, std::string_view delimiter,
                                bool unstuffDots) {
    int count = 0;
    CaptureLines(destination, count, unstuffDots, delimiter);
}

// ---------------------------------------------------------------------------------------
// Byte and stream reading

void TRkIOHandler::ReadByteArray(TRkByteArray& bytes, int count, bool append) {
    if (count > 0) {
        TRkBuffer& buffer = RequireReceiveBuffer();
        while (buffer.UnreadSize() < count) {
            FillFromSource(false, WaitDefault, true);
            DetectDisconnect(true, true);
        }
        buffer.TakeBytes(bytes, count, append);
    } else if (count == -1) {
        TRkBuffer& buffer = RequireReceiveBuffer();
        FillFromSource(false, WaitDefault, false);
        DetectDisconnect(true, true);
        buffer.TakeBytes(bytes, -1, append);
    }
}

std::uint8_t TRkIOHandler::ReadByteValue() {
    TRkByteArray bytes;
    ReadByteArray(bytes, 1, false);
    return bytes[0];
}

std::int32_t TRkIOHandler::ReadInt32Value(bool convert) {
    TRkByteArray bytes;
    ReadByteArray(bytes, 4, false);
    std::uint32_t value = UInt32At(bytes, 0);
    if (convert) value = SharedStack()->NetToHost32(value);
    return static_cast<std::int32_t>(value);
}

std::int64_t TRkIOHandler::ReadInt64Value(bool convert) {
    TRkByteArray bytes;
    ReadByteArray(bytes, 8, false);
    std::uint64_t value = static_cast<std::uint64_t>(Int64At(bytes, 0));
    if (convert) value = SharedStack()->NetToHost64(value);
    return static_cast<std::int64_t>(value);
}

void TRkIOHandler::ReadIntoStream(TStream& stream, std::int64_t byteCount,
                                  bool readUntilDisconnect) {
    std::int64_t remaining = byteCount;
    if (readUntilDisconnect) {
        remaining = std::numeric_limits<std::int64_t>::max();
    } else if (byteCount == -1) {
        remaining = useLargeStreams_ ? ReadInt64Value(true) : ReadInt32Value(true);
        if (remaining < 0) {
            ERkIoHandler::RaiseError(FormatText("Invalid stream length %d.", {remaining}));
        }
    }
    if (remaining < 0) remaining = 0;
    // The stream grows with the data that arrives, so a length from the wire never
    // reserves memory up front.
    TRkWorkScope work(*this, wmRead, readUntilDisconnect ? 0 : remaining);
    TRkBuffer& buffer = RequireReceiveBuffer();
    const auto fromBuffer = [&](std::int64_t limit) {
        const std::int64_t count = std::min<std::int64_t>(buffer.UnreadSize(), limit);
        if (count > 0) buffer.TakeToStream(stream, count);
        remaining -= count;
    };
    fromBuffer(remaining);
    while (remaining > 0 && IsConnected()) {
        const int chunk =
            static_cast<int>(std::min<std::int64_t>(std::max(recvBufferSize_, 1), remaining));
        try {
            TRkByteArray bytes;
            ReadByteArray(bytes, chunk, false);
            StreamWriteBytes(stream, bytes);
            remaining -= chunk;
        } catch (const ERkConnClosedGracefully&) {
            if (!readUntilDisconnect) throw;
            fromBuffer(chunk);
            break;
        }
    }
    if (stream.Size() > stream.Position()) stream.SetSize(stream.Position());
}

std::string TRkIOHandler::ReadAllData() {
    constexpr int PollStep = 250;
    TRkWorkScope work(*this, wmRead, 0);
    try {
        // With a ReadTimeout a peer that stays silent that long ends the read like a close;
        // without one the read lasts until the peer closes.
        int idle = 0;
        if (IsConnected()) {
            for (;;) {
                const int count = FillFromSource(false, PollStep, false);
                if (count == 0) break;
                idle = count < 0 ? idle + PollStep : 0;
                if (readTimeout_ > 0 && idle >= readTimeout_) break;
            }
        }
    } catch (const std::exception&) {
        // Whatever arrived before the failure is the result.
    }
    return TakeReceiveBufferText();
}

std::string TRkIOHandler::ReadEchoedLine(std::string_view mask, bool echo, int maxLength,
                                         int tabWidth) {
    if (maxLength < 0) maxLength = maxLineLength_;
    std::string text;
    const auto store = [&](std::string_view piece) {
        text += piece;
        if (echo) WriteText(mask.empty() ? piece : std::string(piece.size(), mask[0]));
    };
    for (;;) {
        const char c = static_cast<char>(ReadByteValue());
        if (c == LF) break;
        if (c == CR || c == '\x1b') continue;
        if (c == '\b') {
            if (!text.empty()) {
                text.pop_back();
                if (echo) WriteText("\b \b");
            }
            continue;
        }
        if (maxLength > 0 && static_cast<int>(text.size()) >= maxLength) continue;
        if (c == '\t' && tabWidth >= 1) {
            store(std::string(tabWidth - text.size() % tabWidth, ' '));
        } else {
            store(std::string(1, c));
        }
    }
    if (echo) WriteText(EOL);
    return text;
}

// ---------------------------------------------------------------------------------------
// Handler classes

void TRkIOHandler::SetDefaultHandlerClass(TRkIOHandlerClass handlerClass) {
    Registry().defaultClass = handlerClass;
    RegisterHandlerClass(handlerClass);
}

TRkIOHandlerClass TRkIOHandler::DefaultHandlerClass() {
    if (Registry().defaultClass == nullptr) {
        SetDefaultHandlerClass(&NewIOHandlerOf<TRkIOHandlerStack>);
    }
    return Registry().defaultClass;
}

TRkIOHandler* TRkIOHandler::CreateDefaultHandler(TComponent* owner) {
    return DefaultHandlerClass()(owner);
}

void TRkIOHandler::RegisterHandlerClass(TRkIOHandlerClass handlerClass) {
    auto& classes = Registry().classes;
    if (std::find(classes.begin(), classes.end(), handlerClass) == classes.end()) {
        classes.push_back(handlerClass);
    }
}

const std::vector<TRkIOHandlerClass>& TRkIOHandler::RegisteredHandlerClasses() {
    return Registry().classes;
}

// ---------------------------------------------------------------------------------------
// TRkReadDeadline

TRkReadDeadline::TRkReadDeadline(TRkIOHandler& handler) : handler_(handler) {
    if (handler.scopeDeadline_.Limited()) return;
    handler.scopeDeadline_ = TRkDeadline::ForWait(WaitDefault, handler.ReadTimeout());
    started_ = handler.scopeDeadline_.Limited();
}

TRkReadDeadline::~TRkReadDeadline() {
    if (started_) handler_.scopeDeadline_ = TRkDeadline();
}

}  // namespace rook
