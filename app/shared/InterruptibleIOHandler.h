#pragma once
// The TLS I/O handler of the mail checker's listings and checks. A wait for the server is cut
// into short slices; between them the handler runs WhileWaiting (the window handles its
// pending events there) and raises ECancelled once Cancel() was called, so a window that is
// closed, or a program that ends, never waits for a silent server.
#include <atomic>
#include <functional>

#include "common/RkException.h"
#include "tls/RkSSLOpenSSL.h"

namespace rook::app {

RK_DECLARE_EXCEPTION(ECancelled, ERkException);

class TInterruptibleSSLIOHandler : public TRkSSLIOHandlerSocketOpenSSL {
public:
    // Longest stretch of a wait without WhileWaiting or a look at the cancel request.
    static constexpr int SliceMs = 40;

    std::string ClassName() const override { return "TInterruptibleSSLIOHandler"; }

    // Waits up to timeout ms (negative: no limit) in slices. A wait that starts while
    // WhileWaiting runs (a nested event handler asking whether the client is connected) reports
    // nothing readable at once, so the outer wait keeps the socket's bytes.
    bool WaitReadable(int timeout) override;

    // Ends the current or next wait with ECancelled "Cancelled."; may be called from any thread.
    void Cancel() { cancelled_ = true; }
    void ResetCancel() { cancelled_ = false; }
    bool Cancelled() const { return cancelled_; }

    std::function<void()> WhileWaiting;

private:
    std::atomic<bool> cancelled_{false};
    bool inWhileWaiting_ = false;
};

}  // namespace rook::app
