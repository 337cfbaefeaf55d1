#pragma once
#include <string>

namespace rook::app {

// The first line of a password file. Raises ESettingsError when the file can not be read, is
// not a regular file, or is readable or writable by group or others.
std::string ReadPasswordFile(const std::string& path);

}  // namespace rook::app
