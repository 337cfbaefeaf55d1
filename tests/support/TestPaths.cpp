#include "support/TestPaths.h"

namespace rook::test {

std::string SourceDir() { return ROOK_SOURCE_DIR; }
std::string BinaryDir() { return ROOK_BINARY_DIR; }
std::string TestServerDir() { return std::string(ROOK_BINARY_DIR) + "/test-servers"; }

}  // namespace rook::test
