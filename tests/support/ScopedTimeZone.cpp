/*
 * Sets TZ for the process and later restores or removes it, calling tzset each time so that local
 * time conversions follow.
 */
#include "support/ScopedTimeZone.h"

#include <cstdlib>
#include <ctime>

namespace rook::test {

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
    // Copied at once, because setenv may invalidate the string getenv returned.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (previous_) {
        ::setenv("TZ", previous_->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // namespace rook::test
