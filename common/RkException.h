#pragma once
// The root of the library's exceptions and the classes declared with it.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "common/SysUtils.h"

namespace rook {

// Declares the class-level raising shortcuts; each raises an exception of the class it is
// called on. Used inside the class body of every exception class. The message is a view, so
// that a check that passes builds no text.
#define RK_RAISING_SHORTCUTS(Name)                                                        \
    [[noreturn]] static void RaiseError(std::string_view message) {                       \
        throw Name(std::string(message));                                                 \
    }                                                                                     \
    static void RaiseIfTrue(bool condition, std::string_view message) {                   \
        if (condition) RaiseError(message);                                               \
    }                                                                                     \
    static void RaiseIfFalse(bool condition, std::string_view message) {                  \
        if (!condition) RaiseError(message);                                              \
    }                                                                                     \
    template <class R>                                                                    \
    static void RaiseIfAssigned(const R& reference, std::string_view message) {           \
        if (reference) RaiseError(message);                                               \
    }                                                                                     \
    template <class R>                                                                    \
    static void RaiseIfUnassigned(const R& reference, std::string_view message) {         \
        if (!reference) RaiseError(message);                                              \
    }                                                                                     \
    static void RaiseIfOutOfRange(std::int64_t value, std::int64_t min, std::int64_t max, \
                                  std::string_view message) {                             \
        if (value < min || value > max) RaiseError(message);                              \
    }

// Declares an exception class that adds nothing but its identity.
#define RK_DECLARE_EXCEPTION(Name, Parent)                             \
    class Name : public Parent {                                       \
    public:                                                            \
        explicit Name(const std::string& message) : Parent(message) {} \
        RK_RAISING_SHORTCUTS(Name)                                     \
    }

class ERkException : public Exception {
public:
    explicit ERkException(const std::string& message) : Exception(message) {}
    RK_RAISING_SHORTCUTS(ERkException)

    // The exception this one was raised in place of (null when it replaced none): the
    // original failure stays at hand behind the one that names it for the caller.
    const std::exception_ptr& Cause() const { return cause_; }
    void SetCause(std::exception_ptr cause) { cause_ = std::move(cause); }

private:
    std::exception_ptr cause_;
};

// Raises error in place of the exception being handled, which becomes its Cause. For use
// inside a catch block.
template <class E>
[[noreturn]] void RaiseInPlaceOf(E error) {
    error.SetCause(std::current_exception());
    throw error;
}

RK_DECLARE_EXCEPTION(ERkSilentException, ERkException);
RK_DECLARE_EXCEPTION(ERkConnClosedGracefully, ERkSilentException);
RK_DECLARE_EXCEPTION(ERkRangeException, ERkException);
RK_DECLARE_EXCEPTION(ERkSocketHandleError, ERkException);
RK_DECLARE_EXCEPTION(ERkPackageSizeTooBig, ERkSocketHandleError);
RK_DECLARE_EXCEPTION(ERkNotAllBytesSent, ERkSocketHandleError);
RK_DECLARE_EXCEPTION(ERkCouldNotBindSocket, ERkSocketHandleError);
RK_DECLARE_EXCEPTION(ERkCanNotBindPortInRange, ERkSocketHandleError);
RK_DECLARE_EXCEPTION(ERkInvalidPortRange, ERkSocketHandleError);
RK_DECLARE_EXCEPTION(ERkCannotSetIPVersionWhenConnected, ERkSocketHandleError);
RK_DECLARE_EXCEPTION(ERkEndOfStream, ERkException);
RK_DECLARE_EXCEPTION(ERkInvalidIPv6Address, ERkException);

}  // namespace rook
