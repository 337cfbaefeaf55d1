#pragma once
// JSON string literals for the programs' JSON output (rook-msgdump, rook-list --json).
#include <string>
#include <string_view>

namespace rook::app {

// text as a JSON string literal: valid UTF-8 is kept, every byte that is not part of a
// valid UTF-8 sequence becomes U+FFFD, and control characters are escaped.
std::string JsonString(std::string_view text);

}  // namespace rook::app
