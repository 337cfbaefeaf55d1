#pragma once
// Checks that an operation raises an exception of class E with exactly the given message.
// (An exception of class E whose message happens to be empty cannot be checked this way.)
#include <functional>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "common/RkException.h"

namespace rook::test {

// An empty message accepts any message.
template <class E>
::testing::AssertionResult RaisesWithMessage(const std::function<void()>& operation,
                                             const std::string& message) {
    try {
        operation();
    } catch (const E& e) {
        if (message.empty() || e.what() == message) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "raised " << typeid(e).name() << " with \""
                                             << e.what() << "\", expected \"" << message << "\"";
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "raised " << typeid(e).name() << " (\"" << e.what()
                                             << "\"), expected " << typeid(E).name();
    }
    return ::testing::AssertionFailure() << "raised nothing";
}

// The message of the exception e was raised in place of: "(no cause)" when it replaced none,
// "(cause of another class)" when that was no C.
template <class C = std::exception>
std::string CauseMessage(const ERkException& e) {
    if (!e.Cause()) return "(no cause)";
    try {
        std::rethrow_exception(e.Cause());
    } catch (const C& cause) {
        return cause.what();
    } catch (...) {
        return "(cause of another class)";
    }
}

// The message of the E that operation raises, or "(no exception)".
template <class E>
std::string MessageOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const E& e) {
        return e.what();
    }
    return "(no exception)";
}

}  // namespace rook::test
