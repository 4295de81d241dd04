#include "pki/internal/pem.h"

#include "util/base64.h"

namespace vq::pki {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line at the start of `text` without its trailing blanks; `text` moves past
// the line and its line break.
std::string_view TakeLine(std::string_view& text) {
  const std::size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  while (!line.empty() && IsBlank(line.back())) {
    line.remove_suffix(1);
  }
  return line;
}

// Where the next line that starts with `marker` begins, or npos.
std::size_t FindAtLineStart(std::string_view text, std::string_view marker) {
  if (text.starts_with(marker)) {
    return 0;
  }
  for (std::size_t at = text.find(marker); at != std::string_view::npos;
       at = text.find(marker, at + 1)) {
    if (text[at - 1] == '\n') {
      return at;
    }
  }
  return std::string_view::npos;
}

// The block whose BEGIN line starts `text`, if it is well-formed.
std::optional<PemBlock> BlockAt(std::string_view text) {
  std::string_view line = TakeLine(text);
  // Checked again: the blank that ends the marker may have been trimmed as trailing.
  if (!line.starts_with(kBegin)) {
    return std::nullopt;
  }
  line.remove_prefix(kBegin.size());
  if (!line.ends_with(kDashes)) {
    return std::nullopt;
  }
  const std::string_view label = line.substr(0, line.size() - kDashes.size());

  // Header lines ("Proc-Type: 4,ENCRYPTED") until the first line without a colon.
  for (std::string_view rest = text; !rest.empty();) {
    std::string_view next = rest;
    if (TakeLine(next).find(':') == std::string_view::npos) {
      break;
    }
    rest = next;
    text = rest;
  }

  const std::size_t end = FindAtLineStart(text, kEnd);
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view end_line = text.substr(end);
  end_line = TakeLine(end_line);
  if (!end_line.starts_with(kEnd)) {
    return std::nullopt;
  }
  end_line.remove_prefix(kEnd.size());
  if (end_line.size() != label.size() + kDashes.size() || !end_line.starts_with(label) ||
      !end_line.ends_with(kDashes)) {
    return std::nullopt;
  }
  std::optional<std::string> bytes = Base64Decode(text.substr(0, end), Base64Blanks::kSkip);
  if (!bytes) {
    return std::nullopt;
  }
  return PemBlock{.label = std::string(label), .bytes = std::move(*bytes)};
}

}  // namespace

std::optional<PemBlock> FirstPemBlock(std::string_view text) {
  for (std::size_t at = FindAtLineStart(text, kBegin); at != std::string_view::npos;) {
    text.remove_prefix(at);
    if (std::optional<PemBlock> block = BlockAt(text)) {
      return block;
    }
    // Go on after this BEGIN marker: a later block may still be well-formed.
    text.remove_prefix(1);
    at = FindAtLineStart(text, kBegin);
  }
  return std::nullopt;
}

}  // namespace vq::pki
