/*
 * Replaces one long wait for the socket by a loop of short ones, with a look at the cancel flag
 * before each and WhileWaiting after each that brought nothing.
 */
#include "app/shared/InterruptibleIOHandler.h"

#include <algorithm>
#include <chrono>

#include "common/RkScopeExit.h"

namespace rook::app {

bool TInterruptibleSSLIOHandler::WaitReadable(int timeout) {
    // Comes before the cancel check, so a nested wait returns false even when cancelled.
    if (inWhileWaiting_) return false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
    for (;;) {
        // The flag stays set, so later waits raise too until ResetCancel().
        if (cancelled_) ECancelled::RaiseError("Cancelled.");
        int slice = SliceMs;
        if (timeout >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            // A timeout of 100 ms gives slices of about 40, 40 and 20; a timeout of 0 polls once.
            slice = static_cast<int>(std::clamp<long long>(left, 0, SliceMs));
        }
        if (TRkSSLIOHandlerSocketOpenSSL::WaitReadable(slice)) return true;
        if (timeout >= 0 && Clock::now() >= deadline) return false;
        if (WhileWaiting) {
            inWhileWaiting_ = true;
            // Clears the mark even when WhileWaiting throws.
            const TRkScopeExit nested([this] { inWhileWaiting_ = false; });
            WhileWaiting();
        }
    }
}

}  // namespace rook::app
