/*
 * Builds template paths by text alone, without looking at the file system. A template name gets
 * its suffix, the Kubernetes version is reduced to the name of a subdirectory, and one of two join
 * functions puts the parts together. JoinCleaned also runs CleanPath, which copies the path
 * element by element and cuts its output back when a ".." removes one.
 */
#include "nodefiles/internal/template_path.h"

#include "version/kube_version.h"

namespace vq::nodefiles {

std::string WithTemplateSuffix(std::string_view name) {
  constexpr std::string_view kSuffix = ".gotpl";
  std::string out(name);
  if (!name.ends_with(kSuffix)) {
    out.append(kSuffix);
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  const bool rooted = path.front() == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  // Length of `out` that a ".." may not remove: the root, or leading ".."s.
  std::size_t dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // For "a/b/../c", `out` is "a/b" here: w goes from 2 to 1, where the slash is, and the cut
      // leaves "a" before "/c" follows.
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') {
          --w;
        }
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) {
          out.push_back('/');
        }
        out.append("..");
        // Raises the floor so that a later ".." adds to these instead of removing them: "../../x"
        // stays as it is, with dotdot at 2 and then 5.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) {
        out.push_back('/');
      }
      for (; r < n && path[r] != '/'; ++r) {
        out.push_back(path[r]);
      }
    }
  }
  if (out.empty()) {
    return ".";
  }
  return out;
}

std::string JoinCleaned(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) {
      continue;
    }
    if (!joined.empty()) {
      joined.push_back('/');
    }
    joined.append(part);
  }
  // CleanPath would turn "" into ".", the current directory.
  return joined.empty() ? joined : CleanPath(joined);
}

std::string JoinPlain(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool first = true;
  for (std::string_view part : parts) {
    // Tests the position, not the text, so an empty first part still gives a leading slash: "" and
    // "a" give "/a".
    if (!first) {
      joined.push_back('/');
    }
    joined.append(part);
    first = false;
  }
  return joined;
}

Result<std::string> KubeMinor(std::string_view kube_version) {
  Result<std::string> minor = version::KubeVersionToMinor(kube_version);
  if (!minor.ok()) {
    return Error::WrapText("unable to parse kube version :" + minor.error().Message(),
                           minor.error());
  }
  return minor;
}

}  // namespace vq::nodefiles
