// A value as a message shows it: a long one is cut, so that a refusal of a huge
// field stays short and still says how long the value was.
//
//   Shortened(std::string(100000, 'a'));  // 512 'a's, then "… (100000 bytes)"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vq {

inline constexpr std::size_t kShownValueBytes = 512;

// `value` itself when it has at most kShownValueBytes bytes; otherwise its first
// bytes up to that many (never cutting a UTF-8 sequence in two), an ellipsis and
// " (N bytes)" with the whole length.
std::string Shortened(std::string_view value);

}  // namespace vq
