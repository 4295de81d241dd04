#include "util/redact_url.h"

namespace vq {
namespace {

constexpr std::string_view kSchemeEnd = "://";
constexpr std::string_view kRedacted = "REDACTED";

bool EndsUrl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\';
}

}  // namespace

std::string RedactUrlCredentials(std::string_view text) {
  std::string out;
  std::size_t done = 0;  // of `text`, copied to `out`
  for (std::size_t scheme = text.find(kSchemeEnd); scheme != std::string_view::npos;
       scheme = text.find(kSchemeEnd, done)) {
    const std::size_t start = scheme + kSchemeEnd.size();
    std::size_t end = start;
    while (end < text.size() && !EndsUrl(text[end])) {
      ++end;
    }
    const std::size_t at = text.substr(start, end - start).rfind('@');
    if (at != std::string_view::npos) {
      out.append(text.substr(done, start - done));
      out.append(kRedacted);
      done = start + at;
    } else {
      out.append(text.substr(done, end - done));
      done = end;
    }
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace vq
