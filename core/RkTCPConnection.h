#pragma once
// A command/response connection: sends a command as one line, reads the reply lines until the
// reply class says the reply is complete, and checks the reply's code against what the caller
// accepts. All I/O goes through an I/O handler, which the connection may own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Classes.h"
#include "common/RkException.h"
#include "core/RkComponent.h"
#include "core/RkIOHandler.h"
#include "core/RkIOHandlerSocket.h"
#include "core/RkReply.h"

namespace rook {

RK_DECLARE_EXCEPTION(ERkNotConnected, ERkException);
RK_DECLARE_EXCEPTION(ERkAlreadyConnected, ERkException);
RK_DECLARE_EXCEPTION(ERkHostRequired, ERkException);
RK_DECLARE_EXCEPTION(ERkPortRequired, ERkException);
// A command that would not be one line on the wire; nothing was sent.
RK_DECLARE_EXCEPTION(ERkInvalidCommand, ERkException);
// A reply that does not end within MaxReplyLines lines.
RK_DECLARE_EXCEPTION(ERkReplyTooLong, ERkReplyError);

inline constexpr const char* RSNotConnected = "Not connected.";
inline constexpr const char* RSAlreadyConnected = "Already connected.";
inline constexpr const char* RSInvalidCommand = "Command contains CR, LF or NUL.";
inline constexpr const char* RSReplyTooLong = "Reply has too many lines.";

class TRkTCPConnection : public TRkComponent {
public:
    // More continuation lines than this end the read: a reply is a status, not a data stream.
    static constexpr int MaxReplyLines = 10000;

    explicit TRkTCPConnection(TComponent* owner = nullptr);
    ~TRkTCPConnection() override;
    std::string ClassName() const override { return "TRkTCPConnection"; }

    TRkIOHandler* IOHandler() const { return ioHandler_; }
    // Detaches (and releases, when owned) the current handler and attaches the new one, which
    // then reports its work through this connection.
    virtual void SetIOHandler(TRkIOHandler* handler);
    bool OwnsIOHandler() const { return ownedHandler_ != nullptr; }
    TRkIOHandlerSocket* SocketIOHandler() const { return socketHandler_; }
    TRkReply& GreetingReply() const { return *greetingReply_; }
    TRkReply& LastReply() const { return *lastReply_; }

    TNotifyEvent OnDisconnected;

    virtual void FireDisconnected();
    // A new reply object of this connection's reply class.
    virtual std::unique_ptr<TRkReply> NewReply() const;
    // Last chance to change a command line before it is written.
    virtual void AdjustCommand(std::string& text);
    virtual void CheckPeerClosed(bool raiseIfClosed);
    virtual std::int16_t CheckReplyCode(std::int16_t code,
                                        const std::vector<std::int16_t>& allowedCodes);
    virtual std::string CheckReplyCode(const std::string& code, const std::string& allowedCode);
    virtual bool IsConnected();
    // Lets the protocol say goodbye while connected, then closes the handler with the status
    // reports "Disconnecting." and "Disconnected." - also when the goodbye failed, whose
    // exception then continues.
    virtual void CloseConnection(bool notifyPeer);
    void CloseConnection() { CloseConnection(true); }
    virtual void NotifyPeerOfClose();
    // Reads one reply into LastReply. Blank lines before it are skipped; when the handler's
    // ReadTimeout passes without a line, raises ERkReadTimeout "Read Timeout".
    virtual void ReadReplyLines();
    virtual std::int16_t ReadResponse(const std::vector<std::int16_t>& allowedCodes);
    virtual std::string ReadResponse(const std::string& allowedCode);
    // Raises LastReply's own error.
    virtual void RaiseLastReply();
    // Raises E with LastReply's text lines, each followed by CR LF.
    template <class E>
    [[noreturn]] void RaiseLastReplyAs() {
        throw E(LastReply().Text().Text());
    }
    // Writes text and CR LF, reads the reply and raises the reply's error when its code is not
    // accepted (an empty list or text accepts every code). Text with CR, LF or NUL raises
    // ERkInvalidCommand before anything is written.
    virtual std::int16_t SendCommand(const std::string& text,
                                     const std::vector<std::int16_t>& allowedCodes);
    std::string SendCommand(const std::string& text, const std::string& allowedCode);
    std::string SendCommand(const std::string& text, const char* allowedCode) {
        return SendCommand(text, std::string(allowedCode));
    }
    // -1: every code.
    std::int16_t SendCommand(const std::string& text, int code);
    // Raises ERkNotConnected "Not connected." without a handler.
    void EnsureConnected() const;

protected:
    void Notification(TComponent* component, TOperation operation) override;
    // Makes GreetingReply and LastReply anew with NewReply(); a protocol class calls it from its
    // constructor, where NewReply() first reaches its own override.
    void CreateReplies();
    // Takes ownership of a handler made by the connection and attaches it.
    void AttachOwnedHandler(std::unique_ptr<TRkIOHandler> handler);
    // Detaches the handler; an owned one is destroyed.
    void ReleaseHandler() { SetIOHandler(nullptr); }
    // Writes the commands in one transport write without reading a reply (pipelining); each
    // is checked as by SendCommand, and nothing is written when one fails the check.
    void WriteCommands(const std::vector<std::string>& texts);

private:
    std::string ReadReplyLine(bool firstLine);
    // The command as it goes on the wire, without its line end; raises ERkInvalidCommand.
    std::string CheckedCommand(std::string text);
    void WriteCommand(std::string text);

    TRkIOHandler* ioHandler_ = nullptr;
    std::unique_ptr<TRkIOHandler> ownedHandler_;
    TRkIOHandlerSocket* socketHandler_ = nullptr;
    std::unique_ptr<TRkReply> greetingReply_;
    std::unique_ptr<TRkReply> lastReply_;
};

}  // namespace rook
