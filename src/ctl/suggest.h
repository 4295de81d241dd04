// The line for a mistyped command: the nearest known name when one is close
// enough to be meant, as git and kubectl suggest.
//
//   UnknownCommand("helth", {"health", "reboot"});
//   // "unknown command helth; did you mean health?"
//   UnknownCommand("frobnicate", {"health", "reboot"});
//   // "unknown command frobnicate; the commands: health, reboot"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vq::ctl {

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a to b.
std::size_t EditDistance(std::string_view a, std::string_view b);

// Suggests the nearest of `commands` within two edits (one for names of up to
// three letters), the first of them on a tie; otherwise lists them all.
std::string UnknownCommand(std::string_view typed, const std::vector<std::string>& commands);

}  // namespace vq::ctl
