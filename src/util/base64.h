// Standard base64: the RFC 4648 alphabet with '=' padding, as the node's files,
// the saved node record, the task files and the log's byte fields carry it.
//
//   std::string text = Base64Encode(der);
//   std::optional<std::string> bytes = Base64Decode(pem_body, Base64Blanks::kSkip);
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vq {

// Appends the encoding of `bytes` to `out`.
void AppendBase64(std::string& out, std::string_view bytes);

std::string Base64Encode(std::string_view bytes);

// Whether spaces, tabs, carriage returns and line breaks between the characters
// are taken out before decoding (as PEM's line-wrapped bodies need) or refused.
enum class Base64Blanks { kRefuse, kSkip };

// The bytes, or nothing for a text whose length is no multiple of four or that
// holds a character outside the alphabet (padding only at the end). The unused
// low bits of a final partial group are not checked.
std::optional<std::string> Base64Decode(std::string_view text,
                                        Base64Blanks blanks = Base64Blanks::kRefuse);

}  // namespace vq
