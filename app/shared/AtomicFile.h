#pragma once
// Files the programs keep (settings, seen messages) are replaced whole, never rewritten in
// place: a reader, or the program after a crash, finds the old file or the new one.
#include <string>

namespace rook::app {

// Writes data to path through a temporary file in the same directory, so a reader sees the old
// or the new file, never a part; mode 0600, missing directories created with 0700. Raises
// ESettingsError naming the file, and leaves no temporary file, when it can not be written.
void WriteFileAtomically(const std::string& path, const std::string& data);

}  // namespace rook::app
