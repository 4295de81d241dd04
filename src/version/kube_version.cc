/*
 * Parses Kubernetes version strings into major and minor numbers, and builds the printed minor
 * form and the comparison on that one parser. The first failing check decides the message: missing
 * dot, then the major part, then the minor one. KubeVersionToMinor passes the error on, whereas
 * IsGreaterOrEqual turns it into false.
 */
#include "version/kube_version.h"

#include <charconv>
#include <optional>
#include <system_error>

namespace vq::version {
namespace {

// An optional sign and one or more decimal digits, nothing else, within 64 bits.
std::optional<std::int64_t> ParseStrictInt(std::string_view text) {
  // The sign is stripped from this copy only; `text` keeps a minus, so "-1" parses as -1 and the
  // caller can report a negative number.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  // from_chars takes a minus sign but no plus sign.
  if (text.front() == '+') {
    text.remove_prefix(1);
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits are left by now, so what fails here is a value outside 64 bits, such as
  // 9223372036854775808.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The callers pass the text after dropping a leading "v", so "v1.x" is reported as "1.x".
Error Invalid(std::string_view kube_version, std::string_view reason) {
  std::string text = "kube version ";
  text.append(kube_version).append(" is invalid: ").append(reason);
  return Error::New(std::move(text));
}

}  // namespace

Result<MajorMinor> KubeVersionToMajorAndMinorParts(std::string_view kube_version) {
  if (!kube_version.empty() && kube_version.front() == 'v') {
    kube_version.remove_prefix(1);
  }
  const std::size_t first_dot = kube_version.find('.');
  if (first_dot == std::string_view::npos) {
    return Invalid(kube_version, "expected to have major and minor version parts");
  }
  const std::string_view major_text = kube_version.substr(0, first_dot);
  std::string_view minor_text = kube_version.substr(first_dot + 1);
  // Without a second dot, find gives npos and substr keeps the whole rest. "1.31.2" leaves "31",
  // but "1.31-rc.1" leaves "31-rc", which is then refused.
  minor_text = minor_text.substr(0, minor_text.find('.'));

  std::optional<std::int64_t> major = ParseStrictInt(major_text);
  if (!major) {
    return Invalid(kube_version, "major part is not an integer number");
  }
  if (*major < 0) {
    return Invalid(kube_version, "major part is a negative number");
  }
  std::optional<std::int64_t> minor = ParseStrictInt(minor_text);
  if (!minor) {
    return Invalid(kube_version, "minor part is not an integer number");
  }
  if (*minor < 0) {
    return Invalid(kube_version, "minor part is a negative number");
  }
  return MajorMinor{.major = *major, .minor = *minor};
}

Result<std::string> KubeVersionToMinor(std::string_view kube_version) {
  Result<MajorMinor> parts = KubeVersionToMajorAndMinorParts(kube_version);
  if (!parts.ok()) {
    return parts.error();
  }
  return std::to_string(parts->major) + "." + std::to_string(parts->minor);
}

bool IsGreaterOrEqual(std::string_view version, std::string_view min_version) {
  Result<MajorMinor> have = KubeVersionToMajorAndMinorParts(version);
  if (!have.ok()) {
    return false;
  }
  Result<MajorMinor> want = KubeVersionToMajorAndMinorParts(min_version);
  if (!want.ok()) {
    return false;
  }
  // Compared as numbers, not text: 1.9 is below 1.31 because 9 < 31. Minors count only when the
  // majors are equal.
  if (have->major != want->major) {
    return have->major > want->major;
  }
  return have->minor >= want->minor;
}

}  // namespace vq::version
