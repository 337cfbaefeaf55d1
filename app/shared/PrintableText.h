#pragma once
// Text that came from a server or a message, made safe to show on a terminal, in a pipe or in
// the window: such text must never be able to move the cursor, ring the bell or rewrite what
// the user sees.
#include <string>
#include <string_view>

namespace rook::app {

// Replaces every control character with a visible placeholder: TAB with a blank, the other C0
// controls with their control picture (ESC becomes U+241B), DEL with U+2421, C1 controls, the
// bidirectional embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069) and bytes that
// are not UTF-8 with U+FFFD. Everything else stays as it is.
std::string PrintableText(std::string_view text);

}  // namespace rook::app
