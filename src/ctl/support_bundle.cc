#include "ctl/support_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "config/config.h"
#include "ctl/diff.h"
#include "ctl/disk_space.h"
#include "ctl/exit_status.h"
#include "ctl/offline_render.h"
#include "ctl/redact.h"
#include "ctl/tar_gz.h"
#include "ctl/text.h"
#include "history/history_file.h"
#include "host/process_runner.h"
#include "host/system_host.h"
#include "nodefiles/saved_record.h"
#include "util/os_error.h"
#include "util/read_file.h"
#include "util/unique_fd.h"

namespace vq::ctl {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "vq-node-admctl: ";
constexpr std::string_view kTop = "vq-node-adm-support/";
constexpr std::array<std::string_view, 5> kUnits = {"containerd.service", "haproxy.service",
                                                    "kubelet.service", "rsyslog.service",
                                                    "vq-node-adm.service"};
constexpr std::string_view kUnitProperties =
    "--property=Id,LoadState,ActiveState,SubState,UnitFileState,Result,NRestarts,"
    "ExecMainStatus,ActiveEnterTimestamp,StateChangeTimestamp";
constexpr std::string_view kJournalLines = "--lines=200";
constexpr std::size_t kLogFileTail = std::size_t{16} << 20;
// The node files, as the node-file writers lay them out.
constexpr std::array<std::string_view, 6> kNodeFilePlaces = {
    "/etc/kubernetes", "/etc/containerd",      "/etc/haproxy",
    "/etc/rsyslog.d",  "/var/lib/vq-node-adm", "/etc/systemd/system/kubelet.service"};

// One entry of the bundle as the manifest lists it; `content` is written only
// when the source answered.
struct Entry {
  std::string path;
  std::string source;
  std::string status = "ok";
  std::string content;
};

class Collector {
 public:
  Collector(const host::HostEnv& env, Redactor redact) : env_(env), redact_(std::move(redact)) {}

  void Text(std::string path, std::string source, const std::string& content) {
    entries_.push_back({std::move(path), std::move(source), "ok", redact_(content)});
  }

  void Missing(std::string path, std::string source, const std::string& why) {
    entries_.push_back(
        {std::move(path), std::move(source), "failed: " + TrimmedRight(redact_(why)), {}});
  }

  void Command(std::string path, const host::Command& cmd) {
    std::string source = cmd.program;
    for (const std::string& arg : cmd.args) {
      source += ' ' + arg;
    }
    Result<std::string> text = env_.runner.ExecuteGetStdout(cmd);
    if (text.ok()) {
      Text(std::move(path), std::move(source), *text);
    } else {
      const std::string& why = text.error().Message();
      Missing(std::move(path), std::move(source), why.empty() ? cmd.program + " failed" : why);
    }
  }

  // The node's file `node_path`, read under the root; its last `tail` bytes when set.
  void File(std::string path, const std::string& node_path, std::size_t tail = 0) {
    Result<std::string> text = ReadFile(env_.Under(node_path), node_path);
    if (!text.ok()) {
      Missing(std::move(path), node_path, text.error().Message());
      return;
    }
    if (tail > 0 && text->size() > tail) {
      text->erase(0, text->size() - tail);
    }
    Text(std::move(path), node_path, *text);
  }

  void ProcFile(std::string path, const std::string& name) {
    const std::string shown = "/proc/" + name;
    Result<std::string> text = ReadFile(env_.Proc(name), shown);
    if (text.ok()) {
      Text(std::move(path), shown, *text);
    } else {
      Missing(std::move(path), shown, text.error().Message());
    }
  }

  std::vector<Entry>& Entries() { return entries_; }

 private:
  const host::HostEnv& env_;
  Redactor redact_;
  std::vector<Entry> entries_;
};

// "20270103T114500Z", or with `iso` "2027-01-03T11:45:00Z".
std::string UtcText(std::chrono::system_clock::time_point t, bool iso) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%SZ" : "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

std::string ModeLine(const fs::path& file, const std::string& shown) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    return shown + ": " + OsError("lstat", shown, errno).Message() + '\n';
  }
  const char kind = S_ISDIR(st.st_mode)   ? 'd'
                    : S_ISLNK(st.st_mode) ? 'l'
                    : S_ISREG(st.st_mode) ? '-'
                                          : '?';
  char line[64];
  std::snprintf(line, sizeof line, "%c%04o %u:%u %10lld ", kind,
                static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
                static_cast<unsigned>(st.st_gid), static_cast<long long>(st.st_size));
  return line + shown + '\n';
}

// Mode, owner and size of every node file, and of the directories that hold them.
std::string NodeFileModes(const host::HostEnv& env) {
  std::string text;
  for (std::string_view place : kNodeFilePlaces) {
    const fs::path top = env.Under(place);
    text += ModeLine(top, std::string(place));
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(top, ec))) {
      continue;
    }
    std::vector<std::pair<std::string, fs::path>> found;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      found.emplace_back(std::string(place) + '/' + it->path().lexically_relative(top).string(),
                         it->path());
    }
    std::sort(found.begin(), found.end());
    for (const auto& [shown, file] : found) {
      text += ModeLine(file, shown);
    }
  }
  return text;
}

std::string DiskText(const host::HostEnv& env) {
  std::string text;
  for (std::string_view place : {"/", "/var/lib", "/etc"}) {
    Result<DiskSpace> space = DiskSpaceOf(env, place);
    if (space.ok()) {
      text += std::string(place) + ": " + BytesText(space->available) + " free of " +
              BytesText(space->total) + '\n';
    } else {
      text += std::string(place) + ": " + space.error().Message() + '\n';
    }
  }
  return text;
}

// The saved record with its secrets replaced, and those secrets for the
// redaction of everything else. No record: nothing of either.
struct Record {
  Result<std::string> text = Error::New("no saved node record");
  std::vector<std::string> secrets;
};

Record RedactedRecord(const host::HostEnv& env) {
  Record record;
  const std::string path(nodefiles::kNodeRecordPath);
  Result<std::string> raw = ReadFile(env.Under(path), path);
  if (!raw.ok()) {
    record.text = raw.error();
    return record;
  }
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(*raw, nullptr, false);
  if (!doc.is_object()) {
    record.text = Error::New(path + ": not a JSON object; left out, as it may hold the token");
    return record;
  }
  for (const char* key : {"KubeletBootstrapToken", "RootCACert"}) {
    if (auto it = doc.find(key); it != doc.end()) {
      if (it->is_string()) {
        record.secrets.push_back(it->get<std::string>());
      }
      *it = kRedacted;
    }
  }
  if (Result<nodefiles::SavedNodeRecord> saved = nodefiles::LoadNodeRecord(env); saved.ok()) {
    // The CA as PEM text, which the kubelet's files hold.
    std::istringstream pem(saved->Inputs().RootCACert);
    for (std::string line; std::getline(pem, line);) {
      if (!line.starts_with("-----")) {
        record.secrets.push_back(line);
      }
    }
  }
  record.text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
  return record;
}

void Collect(const host::HostEnv& env, const SupportBundleOptions& opts, const Record& record,
             Collector& c) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(
                         (env.clock() - std::chrono::hours(24)).time_since_epoch())
                         .count();
  c.Command("journal/vq-node-adm.log",
            {"journalctl",
             {"--unit=vq-node-adm.service", "--since=@" + std::to_string(since), "--no-pager",
              "--output=short-iso-precise"}});

  Result<std::string> config_text = ReadFile(opts.config_file);
  Result<config::AppConfig> cfg = config::AppConfig{};
  if (config_text.ok()) {
    c.Text("config/vq-node-adm.yaml", opts.config_file, *config_text);
    cfg = config::LoadFromString(*config_text);
  } else {
    c.Missing("config/vq-node-adm.yaml", opts.config_file, config_text.error().Message());
  }
  if (cfg.ok() && cfg->Log.File.starts_with('/')) {
    c.File("logs/daemon.log", cfg->Log.File, kLogFileTail);
  }

  for (std::string_view unit : kUnits) {
    const std::string name(unit.substr(0, unit.rfind('.')));
    c.Command(
        "units/" + name + ".state",
        {"systemctl", {"show", "--no-pager", std::string(kUnitProperties), std::string(unit)}});
    c.Command("units/" + name + ".journal",
              {"journalctl",
               {"--unit=" + std::string(unit), std::string(kJournalLines), "--no-pager",
                "--output=short-iso-precise"}});
  }

  c.Command(
      "packages/dpkg-query.txt",
      {"dpkg-query", {"--show", "--showformat=${db:Status-Abbrev} ${Package} ${Version}\\n"}});
  c.Command("packages/holds.txt", {"apt-mark", {"showhold"}});
  c.Command("packages/dpkg-audit.txt", {"dpkg", {"--audit"}});

  c.Text("node-files/modes.txt", "lstat", NodeFileModes(env));
  {
    std::ostringstream diff_out;
    std::ostringstream diff_err;
    const int status = Diff(env, DiffOptions{.config_file = opts.config_file}, diff_out, diff_err);
    c.Text("node-files/diff.txt", "vq-node-admctl diff",
           diff_out.str() + diff_err.str() + "(exit status " + std::to_string(status) + ")\n");
  }
  if (record.text.ok()) {
    c.Text("node-files/node-files.json", std::string(nodefiles::kNodeRecordPath), *record.text);
  } else {
    c.Missing("node-files/node-files.json", std::string(nodefiles::kNodeRecordPath),
              record.text.error().Message());
  }

  c.File("history/tasks.jsonl", std::string(history::kHistoryPath));
  if (cfg.ok() && !cfg->Metrics.Textfile.empty()) {
    c.File("metrics/" + fs::path(cfg->Metrics.Textfile).filename().string(), cfg->Metrics.Textfile);
  }

  for (const char* chain : {"apt-proxy-out", "apt-proxy-post", "apt-proxy-guard"}) {
    c.Command(std::string("network/nft-") + chain + ".txt",
              {"nft", {"list", "chain", "ip", "nat", chain}});
  }
  c.ProcFile("network/route_localnet", "sys/net/ipv4/conf/all/route_localnet");

  c.ProcFile("system/kernel", "version");
  c.File("system/os-release", "/etc/os-release");
  c.ProcFile("system/meminfo", "meminfo");
  c.Text("system/disk.txt", "statvfs", DiskText(env));
}

std::string Manifest(const host::HostEnv& env, const std::string& host,
                     const std::vector<Entry>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Entry& e : entries) {
    nlohmann::ordered_json item = {{"path", e.path}, {"source", e.source}, {"status", e.status}};
    if (e.status == "ok") {
      item["bytes"] = e.content.size();
    }
    list.push_back(std::move(item));
  }
  const nlohmann::ordered_json doc = {{"created", UtcText(env.clock(), /*iso=*/true)},
                                      {"host", host},
                                      {"entries", std::move(list)}};
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
}

}  // namespace

int SupportBundle(const host::HostEnv& env, const SupportBundleOptions& opts, std::ostream& out,
                  std::ostream& err) {
  Result<std::string> hostname = ReadFile(env.Proc("sys/kernel/hostname"));
  const std::string host = hostname.ok() ? TrimmedRight(*hostname) : "node";
  const std::string path = opts.out.empty() ? "vq-node-adm-support-" + host + "-" +
                                                  UtcText(env.clock(), /*iso=*/false) + ".tar.gz"
                                            : opts.out;
  // Made first and exclusively: an existing file is never replaced, and the
  // bundle is never readable by others, whatever the umask.
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.Get() < 0) {
    const int errnum = errno;
    err << kProgram << "support-bundle: " << OsError("open", path, errnum).Message() << '\n';
    return errnum == EEXIST ? kExitUsage : kExitFailed;
  }
  Error written;
  if (::fchmod(fd.Get(), 0600) != 0) {
    written = OsError("chmod", path, errno);
  } else {
    const Record record = RedactedRecord(env);
    Collector collector(env, Redactor(record.secrets));
    Collect(env, opts, record, collector);
    std::vector<Entry>& entries = collector.Entries();
    std::vector<ArchiveFile> files;
    files.push_back({std::string(kTop) + "manifest.json", Manifest(env, host, entries)});
    for (Entry& e : entries) {
      if (e.status == "ok") {
        files.push_back({std::string(kTop) + e.path, std::move(e.content)});
      }
    }
    written = WriteTarGz(fd.Get(), files, env.clock());
    if (written.ok() && ::fsync(fd.Get()) != 0) {
      written = OsError("fsync", path, errno);
    }
  }
  if (!written.ok()) {
    ::unlink(path.c_str());
    err << kProgram << "support-bundle: " << path << ": " << written.Message() << '\n';
    return kExitFailed;
  }
  out << path << '\n';
  return kExitDone;
}

int SupportBundleOnNode(const SupportBundleOptions& opts, std::ostream& out, std::ostream& err) {
  host::ProcessRunner runner(host::SteadyClock);
  return SupportBundle(ClientHost(runner, "/", host::NewUUID), opts, out, err);
}

}  // namespace vq::ctl
