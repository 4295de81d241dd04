// Host programs' answers and library messages made into one line of a report.
#pragma once

#include <string>
#include <string_view>

namespace vq::ctl {

// `text` without the line breaks and blanks at its end.
inline std::string TrimmedRight(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// The first line of `text` that is not empty, without its leading blanks.
inline std::string FirstLine(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) {
    text.remove_prefix(1);
  }
  return std::string(text.substr(0, text.find('\n')));
}

// A JSON library message without the name of its exception
// ("[json.exception.parse_error.101] "), which tells a user nothing.
inline std::string WithoutJsonExceptionName(std::string message) {
  if (message.starts_with("[json.exception")) {
    if (const std::size_t bracket = message.find("] "); bracket != std::string::npos) {
      message.erase(0, bracket + 2);
    }
  }
  return message;
}

}  // namespace vq::ctl
