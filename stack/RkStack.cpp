#include "stack/RkStack.h"

#include "stack/RkStackLinux.h"

namespace rook {

namespace {

struct TStackState {
    TRkCriticalSection lock;
    TRkStackClass stackClass = &CreateLinuxStack;
    int usageCount = 0;
    std::unique_ptr<TRkStack> stack;
};

// Never destroyed: components with static storage may release the stack during exit.
TStackState& State() {
    static auto* state = new TStackState;
    return *state;
}

}  // namespace

void SetStackClass(TRkStackClass stackClass) {
    std::lock_guard guard(State().lock);
    State().stackClass = stackClass;
}

TRkStackClass StackClass() {
    std::lock_guard guard(State().lock);
    return State().stackClass;
}

TRkStack* SharedStack() {
    std::lock_guard guard(State().lock);
    return State().stack.get();
}

void AcquireStack() {
    TStackState& state = State();
    std::lock_guard guard(state.lock);
    if (state.usageCount == 0) {
        ERkException::RaiseIfFalse(state.stackClass != nullptr, "Stack Class is undefined.");
        ERkException::RaiseIfAssigned(state.stack, "Stack already created.");
        auto stack = state.stackClass();
        stack->hostName_ = stack->LocalHostName();
        state.stack = std::move(stack);
    }
    // Counted only once the stack exists, so a failed creation is retried by the next user.
    ++state.usageCount;
}

void ReleaseStack() {
    TStackState& state = State();
    std::lock_guard guard(state.lock);
    if (state.usageCount <= 0) return;
    if (--state.usageCount == 0) state.stack.reset();
}

int StackUsageCount() {
    std::lock_guard guard(State().lock);
    return State().usageCount;
}

}  // namespace rook
