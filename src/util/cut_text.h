// A value quoted in a message, cut to a readable size: a message that repeats a
// 100,000-byte task field would bury the cause and grow the log and the history
// with every call.
//
//   Error::New("registry name " + CutText(name) + " is not a host name");
//   // "registry name aaaa…aaa… (100000 bytes) is not a host name"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vq {

// Bytes of a value kept in a message.
inline constexpr std::size_t kMessageValueLimit = 512;

// `value` itself when it has at most `limit` bytes; otherwise its first bytes, at
// most `limit` and never half of a UTF-8 sequence, then "… (N bytes)" with the
// whole value's length.
std::string CutText(std::string_view value, std::size_t limit = kMessageValueLimit);

}  // namespace vq
