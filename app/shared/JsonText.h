#pragma once
// JSON text for the dump tool's output.
#include <string>
#include <string_view>

namespace rook::msgdump {

// text as a JSON string literal: valid UTF-8 is kept, every byte that is not part of a
// valid UTF-8 sequence becomes U+FFFD, and control characters are escaped.
std::string JsonString(std::string_view text);
// Whether every byte of text belongs to a valid UTF-8 sequence.
bool IsValidUtf8(std::string_view text);

}  // namespace rook::msgdump
