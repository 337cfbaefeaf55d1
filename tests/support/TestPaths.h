#pragma once
#include <string>

namespace rook::test {

// Root of the source tree (fixtures, scripts).
std::string SourceDir();
// Root of the build tree.
std::string BinaryDir();
// Where the per-run test servers keep their state (ports, CA, ...).
std::string TestServerDir();

}  // namespace rook::test
