#include "packages/internal/dpkg_output.h"

#include <fstream>
#include <ios>

namespace vq::packages {
namespace {

constexpr std::string_view kDpkgFailed = "Sub-process /usr/bin/dpkg returned an error code";
constexpr std::string_view kTerminalLog = "/var/log/apt/term.log";
// apt writes this line before each run's output in the terminal log.
constexpr std::string_view kRunStart = "Log started: ";
// The log grows for the node's whole life; one run's end is all that is read.
constexpr std::streamoff kTailBytes = std::streamoff{64} * 1024;

std::string TerminalLogTail(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return {};
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  std::streamoff from = size > kTailBytes ? size - kTailBytes : 0;
  in.seekg(from);
  std::string tail(static_cast<size_t>(size - from), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  tail.resize(static_cast<size_t>(in.gcount()));
  size_t run = tail.rfind(kRunStart);
  return run == std::string::npos ? tail : tail.substr(run);
}

}  // namespace

bool DpkgFailed(const Error& err) { return err.Message().find(kDpkgFailed) != std::string::npos; }

std::vector<std::string> DpkgErrorLines(std::string_view text) {
  std::vector<std::string> lines;
  bool in_block = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::string clean;
    clean.reserve(line.size());
    for (char c : line) {
      if (c != '\r') {
        clean.push_back(c);
      }
    }
    if (in_block && !clean.empty() && (clean[0] == ' ' || clean[0] == '\t')) {
      lines.push_back(std::move(clean));
      continue;
    }
    in_block = false;
    if (size_t at = clean.find("dpkg: "); at != std::string::npos) {
      lines.push_back(clean.substr(at));
      in_block = true;
    } else if (clean.starts_with("Errors were encountered while processing:")) {
      lines.push_back(std::move(clean));
      in_block = true;
    }
  }
  return lines;
}

std::vector<std::string> DpkgSaid(const host::HostEnv& env, const Error& err) {
  if (!DpkgFailed(err)) {
    return {};
  }
  std::vector<std::string> lines = DpkgErrorLines(err.Message());
  if (lines.empty()) {
    lines = DpkgErrorLines(TerminalLogTail(env.Under(kTerminalLog)));
  }
  return lines;
}

}  // namespace vq::packages
