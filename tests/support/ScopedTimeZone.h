#pragma once
#include <optional>
#include <string>

namespace rook::test {

// Switches the process's local time zone (TZ, in POSIX or zone-file notation) for one scope
// and restores the previous setting afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace rook::test
