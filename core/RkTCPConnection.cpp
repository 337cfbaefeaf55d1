/*
 * Runs the command and reply exchange over an attached I/O handler. SendCommand checks and writes
 * one line, collects the reply lines, lets LastReply parse them and compares the code with what
 * the caller accepts; a mismatch raises that reply's error. LastReply is reused, so its content
 * lasts until the next reply is parsed. The attached handler is reached through a plain pointer,
 * while a second, owning pointer is set only for a handler the connection must destroy itself.
 */
#include "core/RkTCPConnection.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <string_view>

#include "common/SysUtils.h"
#include "core/RkIOHandlerSocket.h"
#include "core/RkReplyRFC.h"

namespace rook {

TRkTCPConnection::TRkTCPConnection(TComponent* owner) : TRkComponent(owner) { CreateReplies(); }

TRkTCPConnection::~TRkTCPConnection() {
    if (ioHandler_ != nullptr) {
        try {
            // Closes the handler directly, so neither the goodbye nor the disconnect event runs
            // during destruction.
            ioHandler_->CloseHandler();
        } catch (...) {
            // Nothing can be reported from a destructor; the socket is closed either way.
        }
    }
    ReleaseHandler();
}

// Earlier reply objects are destroyed here, which invalidates references obtained from LastReply
// or GreetingReply.
void TRkTCPConnection::CreateReplies() {
    greetingReply_ = NewReply();
    lastReply_ = NewReply();
}

std::unique_ptr<TRkReply> TRkTCPConnection::NewReply() const {
    return std::make_unique<TRkReplyRFC>();
}

void TRkTCPConnection::SetIOHandler(TRkIOHandler* handler) {
    // Without this return, attaching the owned handler again would destroy it below and then store
    // a dangling pointer.
    if (handler == ioHandler_) return;
    if (ioHandler_ != nullptr) {
        ioHandler_->SetWorkTarget(nullptr);
        RemoveFreeNotification(ioHandler_);
    }
    // The pointers are cleared before the owned handler is destroyed, so a removal notice sent
    // meanwhile matches nothing in Notification.
    ioHandler_ = nullptr;
    socketHandler_ = nullptr;
    ownedHandler_.reset();
    if (handler != nullptr) {
        handler->SetWorkTarget(this);
        socketHandler_ = dynamic_cast<TRkIOHandlerSocket*>(handler);
        FreeNotification(handler);
    }
    ioHandler_ = handler;
}

void TRkTCPConnection::AttachOwnedHandler(std::unique_ptr<TRkIOHandler> handler) {
    // SetIOHandler resets the owning pointer, so ownership is recorded afterwards; in the reverse
    // order the new handler would be destroyed at once.
    SetIOHandler(handler.get());
    ownedHandler_ = std::move(handler);
}

void TRkTCPConnection::Notification(TComponent* component, TOperation operation) {
    TRkComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component != nullptr && component == ioHandler_) {
        ioHandler_ = nullptr;
        socketHandler_ = nullptr;
        // The handler is already being destroyed, so ownership is given up without deleting it a
        // second time.
        if (ownedHandler_.get() == component) (void)ownedHandler_.release();
    }
}

void TRkTCPConnection::FireDisconnected() {
    if (OnDisconnected) OnDisconnected(this);
}

void TRkTCPConnection::AdjustCommand(std::string&) {}

void TRkTCPConnection::CheckPeerClosed(bool raiseIfClosed) {
    if (ioHandler_ != nullptr)
        ioHandler_->DetectDisconnect(raiseIfClosed, false);
    else if (raiseIfClosed)
        ERkException::RaiseError("Not Connected");
}

std::int16_t TRkTCPConnection::CheckReplyCode(std::int16_t code,
                                              const std::vector<std::int16_t>& allowedCodes) {
    // With 250 and 251 allowed, 550 raises. The error comes from LastReply, so the code passed in
    // should be that reply's code.
    if (!allowedCodes.empty() &&
        std::find(allowedCodes.begin(), allowedCodes.end(), code) == allowedCodes.end())
        RaiseLastReply();
    return code;
}

std::string TRkTCPConnection::CheckReplyCode(const std::string& code,
                                             const std::string& allowedCode) {
    if (!allowedCode.empty() && !SameTextNoCase(code, allowedCode)) RaiseLastReply();
    return code;
}

bool TRkTCPConnection::IsConnected() { return ioHandler_ != nullptr && ioHandler_->IsConnected(); }

void TRkTCPConnection::CloseConnection(bool notifyPeer) {
    std::exception_ptr goodbyeFailure;
    try {
        if (notifyPeer && IsConnected()) NotifyPeerOfClose();
    } catch (...) {
        goodbyeFailure = std::current_exception();
    }
    // Asks whether the handler is open, not whether the peer is still there: after the peer has
    // gone the goodbye is skipped, but the handler is still closed. On a closed handler no event
    // fires.
    if (ioHandler_ != nullptr && ioHandler_->HandlerOpen()) {
        ReportStatus(hsDisconnecting);
        ioHandler_->CloseHandler();
        FireDisconnected();
        ReportStatus(hsDisconnected);
    }
    if (goodbyeFailure) std::rethrow_exception(goodbyeFailure);
}

void TRkTCPConnection::NotifyPeerOfClose() {}

std::string TRkTCPConnection::ReadReplyLine(bool firstLine) {
    std::string line = ioHandler_->ReadLine();
    // Checked before the line is used, or a timed-out read would pass for a blank or finished
    // line.
    ioHandler_->RaiseIfReadTimedOut();
    // Trimming makes a first line of blanks count as empty. Later lines stay as received, because
    // the reply class may depend on character positions.
    return firstLine ? TrimText(line) : line;
}

void TRkTCPConnection::ReadReplyLines() {
    EnsureConnected();
    // Blank lines before the reply and continued lines count against one deadline: a server
    // that keeps sending them slowly cannot hold the reader.
    const TRkReadDeadline deadline(*ioHandler_);
    TStringList lines;
    std::string first;
    for (int attempt = 0; first.empty() && attempt < INT_MAX; ++attempt)
        first = ReadReplyLine(true);
    lines.Add(first);
    while (!LastReply().IsLastLine(lines[lines.Count() - 1])) {
        if (lines.Count() >= MaxReplyLines) ERkReplyTooLong::RaiseError(RSReplyTooLong);
        lines.Add(ReadReplyLine(false));
    }
    // Parsing waits for the complete reply, so a timeout or an overlong reply leaves the previous
    // content in LastReply.
    LastReply().FromWireLines(lines);
}

std::int16_t TRkTCPConnection::ReadResponse(const std::vector<std::int16_t>& allowedCodes) {
    ReadReplyLines();
    const int code = LastReply().CodeNumber();
    // The check precedes the narrowing cast, which would otherwise turn a large code into a
    // different number that might be accepted.
    if (code < INT16_MIN || code > INT16_MAX) throw ERangeError("Range check error");
    return CheckReplyCode(static_cast<std::int16_t>(code), allowedCodes);
}

std::string TRkTCPConnection::ReadResponse(const std::string& allowedCode) {
    ReadReplyLines();
    return CheckReplyCode(LastReply().Code(), allowedCode);
}

void TRkTCPConnection::RaiseLastReply() { LastReply().RaiseAsError(); }

std::string TRkTCPConnection::CheckedCommand(std::string text) {
    // Adjusting comes first, so that whatever an override inserts is checked as well.
    AdjustCommand(text);
    // An argument taken from outside (a user name, a password) must not smuggle in a second
    // command.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        ERkInvalidCommand::RaiseError(RSInvalidCommand);
    return text;
}

void TRkTCPConnection::WriteCommand(std::string text) {
    EnsureConnected();
    ioHandler_->WriteLine(CheckedCommand(std::move(text)));
}

void TRkTCPConnection::WriteCommands(const std::vector<std::string>& texts) {
    EnsureConnected();
    std::string lines;
    // Everything is checked and joined before the single write. The caller then has to read one
    // reply per command, or later commands would be matched with earlier replies.
    for (const std::string& text : texts) lines += CheckedCommand(text) + EOL;
    ioHandler_->WriteText(lines);
}

std::int16_t TRkTCPConnection::SendCommand(const std::string& text,
                                           const std::vector<std::int16_t>& allowedCodes) {
    WriteCommand(text);
    return ReadResponse(allowedCodes);
}

std::string TRkTCPConnection::SendCommand(const std::string& text, const std::string& allowedCode) {
    WriteCommand(text);
    return ReadResponse(allowedCode);
}

std::int16_t TRkTCPConnection::SendCommand(const std::string& text, int code) {
    // The explicit vector type selects the list overload, where an empty list accepts any code.
    if (code == -1) return SendCommand(text, std::vector<std::int16_t>{});
    return SendCommand(text, std::vector<std::int16_t>{static_cast<std::int16_t>(code)});
}

void TRkTCPConnection::EnsureConnected() const {
    // Only looks for an attached handler; IsConnected also asks the handler about its state.
    if (ioHandler_ == nullptr) ERkNotConnected::RaiseError(RSNotConnected);
}

}  // namespace rook
