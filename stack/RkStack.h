#pragma once
// The process-wide socket stack: one instance shared by everything in the library, created
// by the first AcquireStack and destroyed by the last ReleaseStack.
#include <memory>
#include <string>

#include "common/RkGlobal.h"

namespace rook {

class TRkStack {
public:
    virtual ~TRkStack() = default;

    // This machine's host name.
    virtual std::string LocalHostName() = 0;

    // The host name read when the stack was created.
    const std::string& HostName() const { return hostName_; }

private:
    friend void AcquireStack();
    std::string hostName_;
};

// The "stack class": makes the platform's stack. Set at start-up to the Linux stack.
using TRkStackClass = std::unique_ptr<TRkStack> (*)();
void SetStackClass(TRkStackClass stackClass);
TRkStackClass StackClass();

// The shared stack, or nullptr while nothing holds it.
TRkStack* SharedStack();

// Under the stack lock: counts a user; the first one creates the stack. Raises ERkException
// "Stack Class is undefined." without a stack class and "Stack already created." when a stack
// exists though nothing held it.
void AcquireStack();
// Under the stack lock: the last user destroys the stack.
void ReleaseStack();
// Number of live users (for diagnostics and tests).
int StackUsageCount();

// Holds the stack for the lifetime of its owner (components, buffers).
class TRkStackHold {
public:
    TRkStackHold() { AcquireStack(); }
    ~TRkStackHold() { ReleaseStack(); }
    TRkStackHold(const TRkStackHold&) { AcquireStack(); }
    TRkStackHold& operator=(const TRkStackHold&) { return *this; }
};

}  // namespace rook
