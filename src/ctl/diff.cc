#include "ctl/diff.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "config/config.h"
#include "ctl/exit_status.h"
#include "ctl/offline_render.h"
#include "host/command.h"
#include "host/process_runner.h"
#include "host/system_host.h"
#include "nodefiles/saved_record.h"
#include "util/os_error.h"
#include "util/read_file.h"

namespace vq::ctl {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "vq-node-admctl: ";

// A private directory (mkdtemp makes it 0700: the rendering holds the bootstrap
// token), removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir() = default;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }

  Error Make() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) {
      return Error::New("cannot find the temporary directory: " + ec.message());
    }
    std::string tmpl = (tmp / "vq-node-admctl-diff-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      return OsError("mkdtemp", tmpl, errno);
    }
    path_ = tmpl;
    return {};
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The daemon runs with the service manager's umask, 022; a file that the writers
// create takes its mode through it, so the rendering uses the same one.
class DaemonUmask {
 public:
  DaemonUmask() : old_(::umask(022)) {}
  DaemonUmask(const DaemonUmask&) = delete;
  DaemonUmask& operator=(const DaemonUmask&) = delete;
  ~DaemonUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

Result<std::string> TemplatesDir(const DiffOptions& opts) {
  if (!opts.templates_dir.empty()) {
    return opts.templates_dir;
  }
  Result<std::string> text = ReadFile(opts.config_file);
  if (!text.ok()) {
    return Error::Wrap("cannot read the configuration", text.error());
  }
  Result<config::AppConfig> cfg = config::LoadFromString(*text);
  if (!cfg.ok()) {
    return Error::Wrap("invalid configuration " + opts.config_file, cfg.error());
  }
  return cfg->Node.TemplatesDir;
}

// The node's paths of the regular files under `root`, sorted.
Result<std::vector<std::string>> RenderedFiles(const fs::path& root) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file(ec)) {
      paths.push_back("/" + it->path().lexically_relative(root).generic_string());
    }
  }
  if (ec) {
    return Error::New("cannot list the rendered files: " + ec.message());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// diff -u of the node's file (absent: empty, -N) against the rendered one, both
// labelled with the node's path. diff exits 1 when the files differ, which the
// runner would report as a failure without the output; the shell turns 0 and 1
// into success and leaves 2 (trouble) a failure with diff's complaint.
Result<std::string> UnifiedDiff(host::CommandRunner& runner, const std::string& path,
                                const std::string& node_file, const std::string& rendered_file) {
  const host::Command cmd{"sh",
                          {"-c", "diff \"$@\"; [ $? -le 1 ]", "sh", "-u", "-N", "--label", path,
                           "--label", path, "--", node_file, rendered_file}};
  Result<std::string> text = runner.ExecuteGetStdout(cmd);
  if (!text.ok()) {
    std::string why = text.error().Message();
    while (!why.empty() && why.back() == '\n') {
      why.pop_back();
    }
    return Error::New(why.empty() ? "diff failed" : why);
  }
  return text;
}

// Compares the rendered file at the node's `path` with the node's own; prints
// the differences to `out` and answers whether there were any.
Result<bool> Compare(const host::HostEnv& node, const fs::path& rendered_root,
                     const std::string& path, std::ostream& out) {
  const std::string rendered_file = (rendered_root / path.substr(1)).string();
  const std::string node_file = node.Under(path);
  struct stat rendered_st {};
  if (::stat(rendered_file.c_str(), &rendered_st) != 0) {
    return OsError("stat", rendered_file, errno);
  }
  Result<std::string> rendered = ReadFile(rendered_file);
  if (!rendered.ok()) {
    return rendered.error();
  }

  struct stat node_st {};
  if (::stat(node_file.c_str(), &node_st) != 0) {
    if (errno != ENOENT) {
      return OsError("stat", path, errno);
    }
  } else {
    if (!S_ISREG(node_st.st_mode)) {
      out << path << ": not a regular file on the node\n";
      return true;
    }
    Result<std::string> current = ReadFile(node_file, path);
    if (!current.ok()) {
      return current.error();
    }
    const bool mode_differs = (node_st.st_mode & 07777) != (rendered_st.st_mode & 07777);
    if (mode_differs) {
      out << path << ": mode " << ModeText(node_st.st_mode) << " -> "
          << ModeText(rendered_st.st_mode) << '\n';
    }
    if (*current == *rendered) {
      return mode_differs;
    }
  }
  Result<std::string> text = UnifiedDiff(node.runner, path, node_file, rendered_file);
  if (!text.ok()) {
    return text.error();
  }
  out << *text;
  return true;
}

}  // namespace

int Diff(const host::HostEnv& node, const DiffOptions& opts, std::ostream& out, std::ostream& err) {
  Result<nodefiles::SavedNodeRecord> saved = nodefiles::LoadNodeRecord(node);
  if (!saved.ok()) {
    if (saved.error().Is(nodefiles::errNoNodeRecord)) {
      err << kProgram << "no saved node record at " << nodefiles::kNodeRecordPath
          << ": no install or package update has written the node files yet\n";
      return kExitNoRecord;
    }
    err << kProgram << "cannot load the node record: " << saved.error().Message() << '\n';
    return kExitFailed;
  }
  Result<std::string> templates = TemplatesDir(opts);
  if (!templates.ok()) {
    err << kProgram << templates.error().Message() << '\n';
    return kExitFailed;
  }
  std::error_code ec;
  nodefiles::WriteNodeFilesOpts record =
      saved->WithTemplates(fs::absolute(*templates, ec).string());
  if (ec) {
    err << kProgram << "diff: " << ec.message() << '\n';
    return kExitFailed;
  }

  ScratchDir scratch;
  if (Error made = scratch.Make(); !made.ok()) {
    err << kProgram << made.Message() << '\n';
    return kExitFailed;
  }
  const fs::path rendered_root = scratch.Path() / "root";
  Error failure;
  {
    DaemonUmask umask;
    failure = RenderOffline(
        rendered_root, [uuid = record.NodeUUID] { return uuid; },
        [&record](const log::Logger&, const host::HostEnv&) { return record; }, err);
  }
  if (!failure.ok()) {
    err << kProgram << FailureText(failure) << '\n';
    return kExitFailed;
  }

  Result<std::vector<std::string>> paths = RenderedFiles(rendered_root);
  if (!paths.ok()) {
    err << kProgram << paths.error().Message() << '\n';
    return kExitFailed;
  }
  bool differs = false;
  for (const std::string& path : *paths) {
    Result<bool> changed = Compare(node, rendered_root, path, out);
    if (!changed.ok()) {
      err << kProgram << "cannot compare " << path << ": " << changed.error().Message() << '\n';
      return kExitFailed;
    }
    differs = differs || *changed;
  }
  return differs ? kExitDiffers : kExitDone;
}

int DiffOnNode(const DiffOptions& opts, std::ostream& out, std::ostream& err) {
  host::ProcessRunner runner(host::SteadyClock);
  return Diff(ClientHost(runner, "/", host::NewUUID), opts, out, err);
}

}  // namespace vq::ctl
