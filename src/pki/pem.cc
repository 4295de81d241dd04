#include "pki/pem.h"

#include <array>
#include <cstdint>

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

constexpr std::array<std::int8_t, 256> MakeBase64Values() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}
constexpr std::array<std::int8_t, 256> kBase64Values = MakeBase64Values();

// Standard base64 with padding; blanks and line breaks anywhere are ignored. The
// unused low bits of a final partial group are not checked.
std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string chars;
  chars.reserve(text.size());
  for (char c : text) {
    if (!IsBlank(c) && c != '\n') {
      chars.push_back(c);
    }
  }
  if (chars.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(chars.size() / 4 * 3);
  for (std::size_t at = 0; at < chars.size(); at += 4) {
    const bool last = at + 4 == chars.size();
    std::size_t padding = 0;
    if (last && chars[at + 3] == '=') {
      padding = chars[at + 2] == '=' ? 2 : 1;
    }
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      std::int8_t value = 0;
      if (i < 4 - padding) {
        value = kBase64Values[static_cast<unsigned char>(chars[at + i])];
        if (value < 0) {
          return std::nullopt;
        }
      }
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    out.push_back(static_cast<char>(group >> 16));
    if (padding < 2) {
      out.push_back(static_cast<char>(group >> 8 & 0xFF));
    }
    if (padding < 1) {
      out.push_back(static_cast<char>(group & 0xFF));
    }
  }
  return out;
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
  std::optional<std::string> bytes = DecodeBase64(text.substr(0, end));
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
