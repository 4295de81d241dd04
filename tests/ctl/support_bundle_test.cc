#include "ctl/support_bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "ctl/exit_status.h"
#include "ctl/installed_node_fixture.h"
#include "host/process_runner.h"
#include "host/system_host.h"
#include "support/temp_dir.h"

namespace vq::ctl {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Key;
using ::testing::Not;
using testing::Reply;

using Members = std::map<std::string, std::string>;

// The members of a tar.gz and their content, read back with libarchive.
Members ReadTarGz(const std::string& path) {
  Members members;
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 1 << 16), ARCHIVE_OK)
      << archive_error_string(a);
  struct archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string content(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
    EXPECT_EQ(archive_read_data(a, content.data(), content.size()),
              static_cast<la_ssize_t>(content.size()));
    EXPECT_EQ(archive_entry_perm(entry), 0600U) << archive_entry_pathname(entry);
    members[archive_entry_pathname(entry)] = content;
  }
  archive_read_free(a);
  return members;
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// A node on which an install wrote the node files, saved their record and its
// history, with a daemon whose journal holds the token and the CA.
class SupportBundleTest : public InstalledNodeTest {
 protected:
  SupportBundleTest() {
    host_.WriteFile("/var/lib/vq-node-adm/tasks.jsonl", "{\"seq\":1}\n");
    host_.WriteFile("/var/log/vq.log", "{\"msg\":\"task called\"}\n");
    host_.WriteFile("/proc/sys/kernel/hostname", "node-7\n");
    host_.WriteFile("/proc/sys/net/ipv4/conf/all/route_localnet", "0\n");
    host_.WriteFile("/proc/meminfo", "MemTotal:       16380228 kB\n");
    config_ = host_.Under("/etc/vq-node-adm/vq-node-adm.yaml");
    host_.WriteFile(
        "/etc/vq-node-adm/vq-node-adm.yaml",
        "log:\n  file: /var/log/vq.log\nnode:\n  templates_dir: " + TemplatesDir() + "\n");
    host_.Runner().OnProgram(
        "journalctl", Reply::Ok("Jan 03 daemon: token " + ValidOpts().KubeletBootstrapToken + "\n" +
                                ValidOpts().RootCACert));
    host_.Runner().On({"apt-mark", {"showhold"}}, Reply::Ok("kubelet\n"));
    host_.Runner().OnProgram("nft", Reply::Fail("Error: No such file or directory\n"));
  }

  Outcome Run(const std::string& out_file) {
    std::ostringstream out;
    std::ostringstream err;
    const int status =
        SupportBundle(host_.Env(), {.out = out_file, .config_file = config_}, out, err);
    return {status, out.str(), err.str()};
  }

  std::string config_;
  testing::TempDir out_dir_;
};

TEST_F(SupportBundleTest, HoldsWhatTheManifestListsWithoutTheSecrets) {
  const std::string path = out_dir_.Path() + "/bundle.tar.gz";
  const Outcome got = Run(path);
  ASSERT_EQ(got.status, kExitDone) << got.err;
  EXPECT_EQ(got.out, path + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);

  const Members members = ReadTarGz(path);
  ASSERT_THAT(members, Contains(Key("vq-node-adm-support/manifest.json")));
  const nlohmann::json manifest =
      nlohmann::json::parse(members.at("vq-node-adm-support/manifest.json"));
  EXPECT_EQ(manifest["host"], "node-7");
  std::map<std::string, std::string> status;
  for (const nlohmann::json& e : manifest["entries"]) {
    const std::string member = "vq-node-adm-support/" + e["path"].get<std::string>();
    status[e["path"]] = e["status"];
    if (e["status"] == "ok") {
      ASSERT_THAT(members, Contains(Key(member)));
      EXPECT_EQ(e["bytes"], members.at(member).size()) << member;
    } else {
      EXPECT_THAT(members, Not(Contains(Key(member))));
    }
  }
  EXPECT_EQ(members.size(), 1 + std::count_if(status.begin(), status.end(),
                                              [](const auto& s) { return s.second == "ok"; }));
  for (const char* want :
       {"journal/vq-node-adm.log", "logs/daemon.log", "units/kubelet.state",
        "units/vq-node-adm.journal", "packages/dpkg-query.txt", "packages/holds.txt",
        "packages/dpkg-audit.txt", "node-files/modes.txt", "node-files/diff.txt",
        "node-files/node-files.json", "history/tasks.jsonl", "config/vq-node-adm.yaml",
        "network/route_localnet", "system/meminfo", "system/disk.txt"}) {
    EXPECT_EQ(status[want], "ok") << want;
  }
  // The metrics file and the kernel are missing on this node, and nft knows no chain.
  EXPECT_THAT(status["metrics/vq_node_adm.prom"], HasSubstr("failed: open "));
  EXPECT_EQ(status["network/nft-apt-proxy-out.txt"], "failed: Error: No such file or directory");

  const std::string dir = "vq-node-adm-support/";
  EXPECT_EQ(members.at(dir + "packages/holds.txt"), "kubelet\n");
  EXPECT_EQ(members.at(dir + "node-files/diff.txt"), "(exit status 0)\n");
  EXPECT_THAT(members.at(dir + "node-files/modes.txt"), HasSubstr("-0600 "));
  EXPECT_THAT(members.at(dir + "node-files/modes.txt"),
              HasSubstr(" /etc/kubernetes/kubelet-bootstrap.conf\n"));
  EXPECT_EQ(members.at(dir + "journal/vq-node-adm.log"),
            "Jan 03 daemon: token REDACTED\nREDACTED\n");
  const nlohmann::json record =
      nlohmann::json::parse(members.at(dir + "node-files/node-files.json"));
  EXPECT_EQ(record["KubeletBootstrapToken"], "REDACTED");
  EXPECT_EQ(record["RootCACert"], "REDACTED");
  EXPECT_EQ(record["Region"], "RU-CENTRAL-1");
  for (const auto& [name, content] : members) {
    EXPECT_THAT(content, Not(HasSubstr("0123456789abcdef"))) << name;
    EXPECT_THAT(content, Not(HasSubstr("-----BEGIN"))) << name;
  }

  // The daemon's journal of the last 24 hours of the node's clock.
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(
      (host_.Env().clock() - std::chrono::hours(24)).time_since_epoch());
  EXPECT_THAT(host_.Runner().Lines(),
              Contains("journalctl --unit=vq-node-adm.service --since=@" +
                       std::to_string(since.count()) + " --no-pager --output=short-iso-precise"));
}

TEST_F(SupportBundleTest, DriftShowsInTheBundleRedacted) {
  const std::string bootstrap = "/etc/kubernetes/kubelet-bootstrap.conf";
  host_.WriteFile(bootstrap, "edited by hand\n");
  // diff(1) for real, the rest as before.
  host::ProcessRunner real(host::SteadyClock);
  host_.Runner().Otherwise([&real](const host::Command& cmd) {
    Result<std::string> out = real.ExecuteGetStdout(cmd);
    return out.ok() ? Reply::Ok(*out) : Reply::Fail(out.error().Message());
  });
  const std::string path = out_dir_.Path() + "/drift.tar.gz";
  ASSERT_EQ(Run(path).status, kExitDone);
  const std::string diff = ReadTarGz(path).at("vq-node-adm-support/node-files/diff.txt");
  EXPECT_THAT(diff, HasSubstr("-edited by hand\n"));
  EXPECT_THAT(diff, HasSubstr("+KubeletBootstrapToken=REDACTED\n"));
  EXPECT_THAT(diff, HasSubstr("(exit status 1)\n"));
}

TEST_F(SupportBundleTest, NeverReplacesAFileAndLeavesNoneOnFailure) {
  const std::string existing = out_dir_.Path() + "/taken.tar.gz";
  std::ofstream(existing) << "keep me";
  const Outcome taken = Run(existing);
  EXPECT_EQ(taken.status, kExitUsage);
  EXPECT_THAT(taken.err, HasSubstr("file exists"));
  EXPECT_EQ(std::ifstream(existing).rdbuf() != nullptr, true);
  std::stringstream kept;
  kept << std::ifstream(existing).rdbuf();
  EXPECT_EQ(kept.str(), "keep me");
  EXPECT_TRUE(host_.Runner().Lines().empty()) << "read the node before refusing";

  const Outcome nowhere = Run(out_dir_.Path() + "/no/such/dir/b.tar.gz");
  EXPECT_EQ(nowhere.status, kExitFailed);
  EXPECT_THAT(nowhere.err, HasSubstr("no such file or directory"));
}

}  // namespace
}  // namespace vq::ctl
