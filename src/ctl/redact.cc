#include "ctl/redact.h"

#include <algorithm>
#include <utility>

namespace vq::ctl {
namespace {

constexpr std::size_t kShortestSecret = 8;
constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemEnd = "-----END ";
constexpr std::string_view kPemDashes = "-----";
// "-----BEGIN" in base64: a PEM file encoded whole, as a kubeconfig holds it.
constexpr std::string_view kBase64Pem = "LS0tLS1CRUdJTi";

bool IsTokenChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// The length of a bootstrap token at `at`, or 0: [a-z0-9]{6}\.[a-z0-9]{16} with
// no token character on either side.
std::size_t TokenAt(std::string_view text, std::size_t at) {
  constexpr std::size_t kId = 6;
  constexpr std::size_t kSecret = 16;
  constexpr std::size_t kLength = kId + 1 + kSecret;
  if (at + kLength > text.size() || (at > 0 && IsTokenChar(text[at - 1])) ||
      (at + kLength < text.size() && IsTokenChar(text[at + kLength])) || text[at + kId] != '.') {
    return 0;
  }
  for (std::size_t i = 0; i < kLength; ++i) {
    if (i != kId && !IsTokenChar(text[at + i])) {
      return 0;
    }
  }
  return kLength;
}

// The length of the PEM block starting at `at` (through its END line's dashes),
// or of the rest of the text when it has no END line; 0 when none starts there.
std::size_t PemAt(std::string_view text, std::size_t at) {
  if (!text.substr(at).starts_with(kPemBegin)) {
    return 0;
  }
  const std::size_t end = text.find(kPemEnd, at + kPemBegin.size());
  if (end == std::string_view::npos) {
    return text.size() - at;
  }
  const std::size_t close = text.find(kPemDashes, end + kPemEnd.size());
  return (close == std::string_view::npos ? text.size() : close + kPemDashes.size()) - at;
}

// The forms, in one pass.
std::string RedactForms(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // Where the text copied unchanged into `out` began: a base64 run is taken back
  // no further.
  std::size_t plain_from = 0;
  while (i < text.size()) {
    const char c = text[i];
    std::size_t cut = 0;
    if (c == '-') {
      cut = PemAt(text, i);
    } else if (c == 'L' && text.substr(i).starts_with(kBase64Pem)) {
      // The whole base64 run around it.
      std::size_t begin = i;
      while (begin > plain_from && IsBase64Char(text[begin - 1])) {
        --begin;
      }
      out.resize(out.size() - (i - begin));
      i = begin;
      cut = kBase64Pem.size();
      while (i + cut < text.size() && IsBase64Char(text[i + cut])) {
        ++cut;
      }
    } else if (IsTokenChar(c)) {
      cut = TokenAt(text, i);
    }
    if (cut > 0) {
      out += kRedacted;
      i += cut;
      plain_from = i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

Redactor::Redactor(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {
  std::erase_if(secrets_, [](const std::string& s) { return s.size() < kShortestSecret; });
  // A longer secret first, so that one holding another goes whole.
  std::sort(secrets_.begin(), secrets_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string Redactor::operator()(std::string_view text) const {
  std::string out(text);
  for (const std::string& secret : secrets_) {
    std::string replaced;
    std::size_t from = 0;
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, from)) {
      replaced.append(out, from, at - from);
      replaced += kRedacted;
      from = at + secret.size();
    }
    if (from > 0) {
      replaced.append(out, from, std::string::npos);
      out = std::move(replaced);
    }
  }
  return RedactForms(out);
}

}  // namespace vq::ctl
