#pragma once
// The transport-neutral half of every connection: line reading, capture of dot-terminated
// data, byte and number reads, buffered writes, stream transfer and the intercept chain.
// A transport supplies the four operations that move bytes and report its state:
// FillFromSource, WriteToSource, DetectDisconnect and PollSource.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Classes.h"
#include "common/RkException.h"
#include "common/RkGlobal.h"
#include "common/Streams.h"
#include "core/RkBuffer.h"
#include "core/RkComponent.h"

namespace rook {

RK_DECLARE_EXCEPTION(ERkReadTimeout, ERkException);
inline constexpr const char* RSReadTimeout = "Read Timeout";
RK_DECLARE_EXCEPTION(ERkReadLnMaxLineLengthExceeded, ERkException);
RK_DECLARE_EXCEPTION(ERkMaxCaptureLineExceeded, ERkException);
RK_DECLARE_EXCEPTION(ERkInterceptCircularLink, ERkException);
RK_DECLARE_EXCEPTION(ERkTCPConnectionError, ERkException);
RK_DECLARE_EXCEPTION(ERkObjectTypeNotSupported, ERkTCPConnectionError);
RK_DECLARE_EXCEPTION(ERkNoDataToRead, ERkTCPConnectionError);
RK_DECLARE_EXCEPTION(ERkFileNotFound, ERkTCPConnectionError);
RK_DECLARE_EXCEPTION(ERkIoHandler, ERkException);
RK_DECLARE_EXCEPTION(ERkIoHandlerRequiresLargeStream, ERkIoHandler);

// The one reading of a time-limit argument of the reading operations: a wait of WaitDefault
// takes the handler's ReadTimeout, and WaitForever, any other negative wait and a ReadTimeout
// of -1 or 0 mean no limit. The limit counts from the moment the deadline is made.
class TRkDeadline {
public:
    // No limit.
    TRkDeadline() = default;
    // milliseconds from now; a negative count means no limit.
    static TRkDeadline After(int milliseconds);
    // timeout as the reading operations take it, for a handler with that ReadTimeout.
    static TRkDeadline ForWait(int timeout, int readTimeout);

    bool Limited() const { return limited_; }
    // Milliseconds left, 0 once the deadline passed; WaitForever when there is no limit.
    int Left() const;
    bool Passed() const { return limited_ && Left() == 0; }
    // Whichever of the two ends first.
    TRkDeadline Earlier(const TRkDeadline& other) const;

private:
    bool limited_ = false;
    std::uint32_t start_ = 0;
    int limit_ = 0;
};

class TRkConnectionIntercept;
using TRkInterceptNotifyEvent = std::function<void(TRkConnectionIntercept* ASender)>;
using TRkInterceptStreamEvent =
    std::function<void(TRkConnectionIntercept* ASender, TRkByteArray& ABuffer)>;

// One link of a chain that sees every block sent and received (and may replace it) and is
// told of connect and disconnect. Received data travels from the far end of the chain
// inwards, sent data outwards.
class TRkConnectionIntercept : public TRkBaseComponent {
public:
    explicit TRkConnectionIntercept(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRkConnectionIntercept"; }

    TRkConnectionIntercept* Intercept() const { return intercept_; }
    // Raises ERkInterceptCircularLink when the chain would lead back to this intercept.
    void SetIntercept(TRkConnectionIntercept* value);
    TComponent* Connection() const { return connection_; }

    virtual void InterceptConnect(TComponent* connection);
    virtual void InterceptDisconnect();
    virtual void InterceptReceive(TRkByteArray& bytes);
    virtual void InterceptSend(TRkByteArray& bytes);

    TRkInterceptNotifyEvent OnConnect;
    TRkInterceptNotifyEvent OnDisconnect;
    TRkInterceptStreamEvent OnReceive;
    TRkInterceptStreamEvent OnSend;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    TRkConnectionIntercept* intercept_ = nullptr;
    TComponent* connection_ = nullptr;
};

class TRkIOHandler;
// A handler class: makes a new handler of that class with the given owner.
using TRkIOHandlerClass = TRkIOHandler* (*)(TComponent* owner);

template <class T>
TRkIOHandler* NewIOHandlerOf(TComponent* owner) {
    return new T(owner);
}

class TRkIOHandler : public TRkComponent {
    friend class TRkReadDeadline;

public:
    explicit TRkIOHandler(TComponent* owner = nullptr);
    ~TRkIOHandler() override;
    std::string ClassName() const override { return "TRkIOHandler"; }

    // Settings.
    const std::string& Host() const { return host_; }
    virtual void SetHost(const std::string& value);
    int Port() const { return port_; }
    virtual void SetPort(int value);
    virtual std::string Destination() const;
    virtual void SetDestination(const std::string& value);
    int ConnectTimeout() const { return connectTimeout_; }
    void SetConnectTimeout(int value) { connectTimeout_ = value; }
    int ReadTimeout() const { return readTimeout_; }
    void SetReadTimeout(int value) { readTimeout_ = value; }
    TRkConnectionIntercept* Intercept() const { return intercept_; }
    virtual void SetIntercept(TRkConnectionIntercept* value);
    int MaxLineLength() const { return maxLineLength_; }
    void SetMaxLineLength(int value) { maxLineLength_ = value; }
    TRkMaxLineAction MaxLineAction() const { return maxLineAction_; }
    void SetMaxLineAction(TRkMaxLineAction value) { maxLineAction_ = value; }
    int RecvBufferSize() const { return recvBufferSize_; }
    void SetRecvBufferSize(int value) { recvBufferSize_ = value; }
    int SendBufferSize() const { return sendBufferSize_; }
    void SetSendBufferSize(int value) { sendBufferSize_ = value; }
    int CaptureLineLimit() const { return captureLineLimit_; }
    void SetCaptureLineLimit(int value) { captureLineLimit_ = value; }
    bool UseLargeStreams() const { return useLargeStreams_; }
    void SetUseLargeStreams(bool value) { useLargeStreams_ = value; }

    // State.
    bool HandlerOpen() const { return handlerOpen_; }
    bool PeerClosed() const { return peerClosed_; }
    bool LastLineSplit() const { return lastLineSplit_; }
    bool LastReadTimedOut() const { return lastReadTimedOut_; }
    // Raises ERkReadTimeout when the last line read ended at its time limit. Such a read
    // returns an empty line, which a reader must not take for a blank line: a silent server
    // would otherwise read as an endless run of them.
    void RaiseIfReadTimedOut() const;
    TRkBuffer* ReceiveBuffer() const { return receiveBuffer_.get(); }
    TRkBuffer* StagingBuffer() const { return stagingBuffer_.get(); }
    TRkBuffer* OutputBuffer() const { return outputBuffer_.get(); }
    int OutputFlushThreshold() const { return outputFlushThreshold_; }

    // Transport operations.
    // Appends what the transport delivers within the time limit to ReceiveBuffer; returns
    // the count appended, 0 when nothing can come any more, -1 when the time limit passed.
    virtual int FillFromSource(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout) = 0;
    // Decides whether the connection is gone; when it is and raiseIfDisconnected, raises
    // ERkConnClosedGracefully provided ignoreBuffer is true or ReceiveBuffer is empty.
    virtual void DetectDisconnect(bool raiseIfDisconnected, bool ignoreBuffer) = 0;
    // Reads whatever arrives within the time limit into ReceiveBuffer.
    virtual void PollSource(int timeout) = 0;
    // Checks the connection and passes the bytes through the intercept chain; transports
    // extend it to transmit.
    virtual void WriteToSource(TRkByteArray& bytes);
    virtual void AfterServerAccept() {}
    virtual bool IsConnected();
    virtual void CloseHandler();
    virtual void MarkPeerClosed() { peerClosed_ = true; }
    virtual void OpenHandler();
    virtual bool WaitReadable(int timeout);

    // Writing.
    virtual void WriteBytes(const TRkByteArray& bytes);
    virtual void WriteText(std::string_view text);
    virtual void WriteLine(std::string_view text);
    // The whole list leaves in one transport write; with writeCount the number of lines
    // goes first as a 32-bit value in network order.
    virtual void WriteLines(const TStringList& lines, bool writeCount = false);
    // byteCount < 0: from the position to the end; 0: the whole stream; > 0: that many bytes.
    virtual void WriteStream(TStream& stream, std::int64_t byteCount = 0,
                             bool writeByteCount = false);
    // Sends a whole file; returns its size.
    virtual std::int64_t SendFile(const std::string& fileName, bool enableTransferFile = false);
    void WriteByteValue(std::uint8_t value);
    void WriteInt32Value(std::int32_t value, bool convert = true);
    void WriteInt64Value(std::int64_t value, bool convert = true);

    // Write buffering.
    virtual void BeginWriteBuffering(int threshold = -1);
    virtual void FlushWriteBuffer(int count = -1);
    virtual void ClearWriteBuffer();
    virtual void EndWriteBuffering();
    virtual void CancelWriteBuffering();

    // Reading.
    // Returns the next line without its terminator; a time-out returns the empty text with
    // LastReadTimedOut set. maxLength < 0 means MaxLineLength. The time-out bounds the whole
    // line, not each wait, so a line that trickles in byte by byte times out too; WaitDefault
    // takes ReadTimeout. An enclosing TRkReadDeadline may end it sooner.
    virtual std::string ReadLine(std::string_view terminator, int timeout = WaitDefault,
                                 int maxLength = -1);
    std::string ReadLine() { return ReadLine("\n", WaitDefault, -1); }
    std::string ReadLineAllowSplit(bool& wasSplit, std::string_view terminator = "\n",
                                   int timeout = WaitDefault, int maxLength = -1);
    // ReadLine and ReadLineAllowSplit into line, whose room is reused: a line that fits it
    // costs no allocation. The message reader takes its lines this way.
    void ReadLineInto(std::string& line, std::string_view terminator = "\n",
                      int timeout = WaitDefault, int maxLength = -1);
    void ReadLineAllowSplitInto(std::string& line, bool& wasSplit,
                                std::string_view terminator = "\n", int timeout = WaitDefault,
                                int maxLength = -1);
    // Hands the lines already buffered whole to take, in order, while it returns true: each
    // as a view into ReceiveBuffer without its LF (and a CR before it), valid during the call,
    // in which take must not read from the handler. The line take declines stays buffered for
    // the reads above, and so does a line longer than MaxLineLength and all that follows.
    // The lines taken leave ReceiveBuffer as one removal, also when take raises (the line it
    // raised on included, as if it had been read). Nothing is read from the transport.
    template <class TTake>
    void TakeBufferedLines(TTake&& take);
    // Reads lines until one is non-blank (returned trimmed) or maxAttempts were read.
    virtual std::string ReadNonEmptyLine(int maxAttempts = 2147483647);
    // Reads lines into a TStringList or a TStream up to the delimiter line.
    virtual void CaptureLines(TPersistent& destination, int& lineCount, bool unstuffDots = true,
                              std::string_view delimiter = ".");
    void CaptureLines(TPersistent& destination);
    void CaptureLines(TPersistent& destination, std::string_view delimiter, bool unstuffDots);
    // count > 0: exactly that many bytes; -1: whatever one transport read brings.
    virtual void ReadByteArray(TRkByteArray& bytes, int count, bool append = false);
    std::uint8_t ReadByteValue();
    std::int32_t ReadInt32Value(bool convert = true);
    std::int64_t ReadInt64Value(bool convert = true);
    virtual void ReadIntoStream(TStream& stream, std::int64_t byteCount = -1,
                                bool readUntilDisconnect = false);
    // Everything that arrives until the peer closes (or, with a ReadTimeout, stays silent
    // that long).
    virtual std::string ReadAllData();
    virtual std::string ReadEchoedLine(std::string_view mask = "", bool echo = true,
                                       int maxLength = -1, int tabWidth = 8);

    bool ReceiveBufferEmpty() const;
    std::string TakeReceiveBufferText();
    [[noreturn]] static void RaisePeerClosed();

    // Handler classes.
    static void SetDefaultHandlerClass(TRkIOHandlerClass handlerClass);
    static TRkIOHandlerClass DefaultHandlerClass();
    static TRkIOHandler* CreateDefaultHandler(TComponent* owner = nullptr);
    static void RegisterHandlerClass(TRkIOHandlerClass handlerClass);
    static const std::vector<TRkIOHandlerClass>& RegisteredHandlerClasses();

protected:
    void Notification(TComponent* component, TOperation operation) override;
    void SetPeerClosed(bool value) { peerClosed_ = value; }
    // Raises "Not Connected" when the handler was never opened.
    TRkBuffer& RequireReceiveBuffer() const;
    // The end of a FillFromSource whose time limit passed: raises ERkReadTimeout when
    // raiseOnTimeout, else returns -1.
    static int FillTimedOut(bool raiseOnTimeout);

private:
    // Takes the first maxLength bytes of an overlong line into line, or raises.
    void TakeOverlongLine(std::string& line, int maxLength);
    bool LineTooLong(std::int64_t terminatorAt, std::int64_t searched, int maxLength,
                     bool lfTerminator) const;

    std::string host_;
    int port_ = 0;
    std::string destination_;
    int connectTimeout_ = 0;
    int readTimeout_ = -1;
    TRkConnectionIntercept* intercept_ = nullptr;
    int maxLineLength_ = 16384;
    TRkMaxLineAction maxLineAction_ = maException;
    int recvBufferSize_ = 32768;
    int sendBufferSize_ = 32768;
    int captureLineLimit_ = -1;
    bool useLargeStreams_ = false;
    bool handlerOpen_ = false;
    bool peerClosed_ = false;
    bool lastLineSplit_ = false;
    bool lastReadTimedOut_ = false;
    std::unique_ptr<TRkBuffer> receiveBuffer_;
    std::unique_ptr<TRkBuffer> stagingBuffer_;
    std::unique_ptr<TRkBuffer> outputBuffer_;
    int outputFlushThreshold_ = 0;
    // The deadline of the outermost TRkReadDeadline alive; no limit when there is none.
    TRkDeadline scopeDeadline_;
};

template <class TTake>
void TRkIOHandler::TakeBufferedLines(TTake&& take) {
    if (!receiveBuffer_) return;
    const char* const data = reinterpret_cast<const char*>(receiveBuffer_->Peek());
    const auto size = static_cast<std::size_t>(receiveBuffer_->UnreadSize());
    std::size_t taken = 0;
    std::size_t next = 0;
    try {
        while (taken < size) {
            const char* line = data + taken;
            const void* lf = std::memchr(line, '\n', size - taken);
            if (lf == nullptr) break;
            auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - line);
            next = taken + length + 1;
            if (length > 0 && line[length - 1] == CR) --length;
            if (maxLineLength_ > 0 && length > static_cast<std::size_t>(maxLineLength_)) break;
            lastLineSplit_ = false;
            lastReadTimedOut_ = false;
            if (!take(std::string_view(line, length))) break;
            taken = next;
        }
    } catch (...) {
        receiveBuffer_->Discard(static_cast<std::int64_t>(next));
        throw;
    }
    if (taken > 0) receiveBuffer_->Discard(static_cast<std::int64_t>(taken));
}

// While it lives, everything read through the handler must arrive within the handler's
// ReadTimeout counted from the scope's start, however slowly the bytes trickle in: a reply
// that comes a byte at a time ends like a silent one. Nothing is limited when ReadTimeout is
// -1 or 0. Scopes nest; the outermost deadline holds.
class TRkReadDeadline {
public:
    explicit TRkReadDeadline(TRkIOHandler& handler);
    ~TRkReadDeadline();
    TRkReadDeadline(const TRkReadDeadline&) = delete;
    TRkReadDeadline& operator=(const TRkReadDeadline&) = delete;

private:
    TRkIOHandler& handler_;
    bool started_ = false;
};

}  // namespace rook
