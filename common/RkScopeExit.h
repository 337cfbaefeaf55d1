#pragma once
// Runs an action when the scope it was made in ends, by return or by exception: for the
// restore-on-every-path steps that have no class of their own.
#include <type_traits>
#include <utility>

namespace rook {

template <class F>
class TRkScopeExit {
public:
    explicit TRkScopeExit(F action) noexcept(std::is_nothrow_move_constructible_v<F>)
        : action_(std::move(action)) {}
    // The action runs during unwinding too: it must not throw, or the process ends.
    ~TRkScopeExit() {
        if (active_) action_();
    }
    TRkScopeExit(const TRkScopeExit&) = delete;
    TRkScopeExit& operator=(const TRkScopeExit&) = delete;
    TRkScopeExit(TRkScopeExit&&) = delete;
    TRkScopeExit& operator=(TRkScopeExit&&) = delete;

    // For a step that ends on its own on the normal path (and may report its failure there).
    void Release() noexcept { active_ = false; }

private:
    F action_;
    bool active_ = true;
};

}  // namespace rook
