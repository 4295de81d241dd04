// PEM blocks as certificates travel in text: a "-----BEGIN LABEL-----" line,
// optional "Key: value" header lines, base64 lines and "-----END LABEL-----".
//
//   std::optional<PemBlock> block = pki::FirstPemBlock(text);
//   if (block) Parse(block->bytes);
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vq::pki {

struct PemBlock {
  std::string label;  // "CERTIFICATE"
  std::string bytes;  // the decoded payload
};

// The first well-formed block of `text`. Text before it is skipped, and so is a
// malformed block: the search goes on after its BEGIN line. A block is
// well-formed when its BEGIN line begins the text or a line, the first END line
// after it carries the same label with nothing but blanks after it, and the lines
// between (after the headers) are standard padded base64, blanks and line breaks
// aside.
std::optional<PemBlock> FirstPemBlock(std::string_view text);

}  // namespace vq::pki
