// Stored text shown on a terminal: every control character and escape visible as
// such, so that a text cannot start a line of its own, move the cursor or change
// the screen.
//
//   VisibleText("a\nb\x1b[2J");  // "a\\nb\\x1b[2J" (shown as a\nb\x1b[2J)
#pragma once

#include <string>
#include <string_view>

namespace vq {

// `text` with a backslash escape in place of: the C0 controls and DEL ("\n",
// "\t", "\r", otherwise "\x1b"), the C1 controls and the line and paragraph
// separators ("\u0085", "\u2028", "\u2029"), each byte of ill-formed UTF-8
// ("\xff"), and the backslash itself ("\\"), so that an escape in the text reads
// differently from one made here. Everything else is kept.
std::string VisibleText(std::string_view text);

}  // namespace vq
