// Fuzz target: Kubernetes version strings as tasks carry them. Input: one
// version, a NUL byte, then a second one (without a NUL, the input against
// itself). The parser must answer every string with numbers or an error that
// says why; the minor form of an accepted version parses back to the same
// numbers, and the comparison is a total order on the versions that parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/check.h"
#include "version/kube_version.h"

namespace {

using vq::version::MajorMinor;

// The parts of `version`, checked against its minor form; nothing when it does
// not parse.
vq::Result<MajorMinor> Parse(std::string_view version) {
  vq::Result<MajorMinor> parts = vq::version::KubeVersionToMajorAndMinorParts(version);
  vq::Result<std::string> minor = vq::version::KubeVersionToMinor(version);
  VQ_CHECK(parts.ok() == minor.ok());
  if (!parts.ok()) {
    VQ_CHECK(parts.error().Message().starts_with("kube version ") &&
             parts.error().Message() == minor.error().Message());
    VQ_CHECK(!vq::version::IsGreaterOrEqual(version, version));
    return parts;
  }
  VQ_CHECK(parts->major >= 0 && parts->minor >= 0);
  vq::Result<MajorMinor> again = vq::version::KubeVersionToMajorAndMinorParts(*minor);
  VQ_CHECK(again.ok() && again->major == parts->major && again->minor == parts->minor);
  VQ_CHECK(vq::version::IsGreaterOrEqual(version, version));
  VQ_CHECK(vq::version::IsGreaterOrEqual(version, *minor) &&
           vq::version::IsGreaterOrEqual(*minor, version));
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view a = input.substr(0, nul);
  const std::string_view b = nul == std::string_view::npos ? input : input.substr(nul + 1);

  vq::Result<MajorMinor> pa = Parse(a);
  vq::Result<MajorMinor> pb = Parse(b);
  const bool a_ge_b = vq::version::IsGreaterOrEqual(a, b);
  const bool b_ge_a = vq::version::IsGreaterOrEqual(b, a);
  if (!pa.ok() || !pb.ok()) {
    VQ_CHECK(!a_ge_b && !b_ge_a);
    return 0;
  }
  VQ_CHECK(a_ge_b || b_ge_a);
  const bool same = pa->major == pb->major && pa->minor == pb->minor;
  VQ_CHECK((a_ge_b && b_ge_a) == same);
  return 0;
}
