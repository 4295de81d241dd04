#include "ctl/diff.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>

#include "ctl/exit_status.h"
#include "ctl/installed_node_fixture.h"
#include "host/process_runner.h"
#include "host/system_host.h"
#include "nodefiles/node_files.h"
#include "nodefiles/node_files_fixture.h"
#include "nodefiles/saved_record.h"
#include "support/temp_dir.h"

namespace vq::ctl {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Paths as the node and the report know them; host_.Under turns them into paths below the test
// root.
constexpr std::string_view kService = "/etc/systemd/system/kubelet.service";
constexpr std::string_view kKubeletConfig = "/etc/kubernetes/kubelet-config.conf";
constexpr std::string_view kBootstrap = "/etc/kubernetes/kubelet-bootstrap.conf";

// What a run leaves to look at: the return value of Diff and the text it wrote to each stream.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Every entry under a directory: its kind, mode, size, modification time and
// content, to tell that nothing was written.
using Listing = std::map<std::string, std::tuple<unsigned, long long, long long, std::string>>;

// lstat describes a symbolic link itself rather than its target. Content is read for regular files
// only and stays empty for other kinds.
Listing TreeListing(const std::filesystem::path& root) {
  Listing listing;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    std::string content;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      content = ss.str();
    }
    // The time is one number in nanoseconds: 2 s and 5 ns give 2000000005. With it, rewriting a
    // file with the same bytes still changes the listing.
    listing[entry.path().string()] = {
        static_cast<unsigned>(st.st_mode), static_cast<long long>(st.st_size),
        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec, content};
  }
  return listing;
}

// A node on which an install wrote the node files and saved their record.
class DiffTest : public InstalledNodeTest {
 protected:
  // Diff on the fake node, diff(1) run for real.
  Outcome RunDiff(DiffOptions opts) {
    // Options that name neither source get the fixture's templates. With a config_file the
    // directory stays empty, so that Diff has to find it through the configuration.
    if (opts.templates_dir.empty() && opts.config_file.empty()) {
      opts.templates_dir = TemplatesDir();
    }
    const host::HostEnv& fake = host_.Env();
    // Takes the listed members from the fake and swaps in the real runner. A member left out here
    // would not get the fake's value, so a new one in HostEnv has to be added to this list.
    const host::HostEnv node{.runner = runner_,
                             .root = fake.root,
                             .proc = fake.proc,
                             .pause = fake.pause,
                             .jitter = fake.jitter,
                             .clock = fake.clock,
                             .monotonic = fake.monotonic,
                             .uuid = fake.uuid,
                             .service_manager = fake.service_manager};
    std::ostringstream out;
    std::ostringstream err;
    const int status = Diff(node, opts, out, err);
    return {status, out.str(), err.str()};
  }
  Outcome RunDiff() { return RunDiff(DiffOptions{}); }

  // Replaces the first match only. An unreadable file counts as empty text and fails the same
  // assertion as a missing match; that ASSERT ends this helper, not the test that called it.
  void Replace(std::string_view path, std::string_view from, std::string_view to) const {
    std::string text = host_.ReadFile(path).value_or("");
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << path << " holds no " << from;
    text.replace(at, from.size(), to);
    // The mode is read before the write and put back after it, so that the edit cannot add a mode
    // difference to the report.
    const mode_t mode = Mode(path);
    host_.WriteFile(path, text);
    Chmod(path, mode);
  }

 private:
  host::ProcessRunner runner_{host::SteadyClock};
};

// The baseline for the other tests: untouched files give no output, so what they see comes from
// their own change.
TEST_F(DiffTest, MatchingNodeIsQuiet) {
  const Outcome got = RunDiff();
  EXPECT_EQ(got.status, kExitDone);
  EXPECT_THAT(got.out, IsEmpty());
  EXPECT_THAT(got.err, IsEmpty());
}

TEST_F(DiffTest, ChangedFileGivesUnifiedDiffOfThatFileAlone) {
  Replace(kService, "Region=ru-central-1\n", "Region=EDITED\n");
  // Taken after the edit, so that only writes made by the run itself can show.
  const Listing before = TreeListing(host_.Env().root);
  // The rendering goes to a private directory under TMPDIR, gone afterwards.
  testing::TempDir tmp;
  const char* old_tmp = std::getenv("TMPDIR");
  // setenv may invalidate the pointer from getenv, so the value is copied first; afterwards
  // old_tmp only tells whether the variable was set.
  const std::string saved_tmp = old_tmp == nullptr ? "" : old_tmp;
  ::setenv("TMPDIR", tmp.Path().c_str(), 1);

  // No ASSERT stands between changing TMPDIR and restoring it, since an early return would leave
  // the changed value to later tests.
  const Outcome got = RunDiff();

  if (old_tmp == nullptr) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", saved_tmp.c_str(), 1);
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));

  EXPECT_EQ(got.status, kExitDiffers);
  // Both header lines carry the node's path, not that of the temporary rendering.
  EXPECT_THAT(got.out, StartsWith("--- /etc/systemd/system/kubelet.service\n"
                                  "+++ /etc/systemd/system/kubelet.service\n@@ "));
  EXPECT_THAT(got.out, HasSubstr("\n-Region=EDITED\n+Region=ru-central-1\n"));
  // The rest of the file is context, and no other file is named.
  EXPECT_THAT(got.out, HasSubstr("\n AvailabilityZone=ru-central-1a\n"));
  // Searching from offset 1 skips the header at the start, so a hit would be the header of another
  // file.
  EXPECT_EQ(got.out.find("--- ", 1), std::string::npos) << got.out;
  EXPECT_THAT(got.err, IsEmpty());
  // Nothing under the node's root was written, the record included.
  EXPECT_EQ(TreeListing(host_.Env().root), before);
}

TEST_F(DiffTest, ModeOnlyDifferenceIsOneLine) {
  const mode_t rendered = Mode(kKubeletConfig);
  Chmod(kKubeletConfig, 0600);
  // Guards the test itself: if the rendered mode were 0600 too, there would be no difference to
  // report.
  ASSERT_NE(rendered, 0600u);

  const Outcome got = RunDiff();

  EXPECT_EQ(got.status, kExitDiffers);
  char mode[8];
  // Four octal digits with a leading zero, the form of the 0600 on the left of the arrow.
  std::snprintf(mode, sizeof mode, "%04o", rendered);
  EXPECT_EQ(got.out, std::string(kKubeletConfig) + ": mode 0600 -> " + mode + "\n");
}

TEST_F(DiffTest, MissingNodeFileIsAllAdded) {
  // Read before the file is removed, as this is the text that the added lines must rebuild.
  const std::string rendered = host_.ReadFile(kBootstrap).value_or("");
  ASSERT_FALSE(rendered.empty());
  std::filesystem::remove(host_.Under(kBootstrap));

  const Outcome got = RunDiff();

  EXPECT_EQ(got.status, kExitDiffers);
  // "-0,0" is the unified diff range of an empty old side. The header stops after "+1," because
  // the line count that follows depends on the template.
  const std::string header =
      "--- /etc/kubernetes/kubelet-bootstrap.conf\n"
      "+++ /etc/kubernetes/kubelet-bootstrap.conf\n@@ -0,0 +1,";
  ASSERT_THAT(got.out, StartsWith(header));
  std::string added;
  // The search from the header's end finds the end of the @@ line; one past it the content begins.
  std::istringstream lines(got.out.substr(got.out.find('\n', header.size()) + 1));
  for (std::string line; std::getline(lines, line);) {
    ASSERT_THAT(line, StartsWith("+"));
    // Drops the "+" and puts back the newline that getline took, so that the sum can be compared
    // byte for byte.
    added += line.substr(1) + '\n';
  }
  EXPECT_EQ(added, rendered);
  // The run reports the missing file but must not create it.
  EXPECT_FALSE(std::filesystem::exists(host_.Under(kBootstrap)));
}

TEST_F(DiffTest, TemplatesComeFromTheDaemonsConfiguration) {
  testing::TempDir dir;
  const std::string config = dir.File("vq-node-adm.yaml");
  std::ofstream(config) << "node:\n  templates_dir: " << TemplatesDir() << "\n";
  Replace(kService, "Region=ru-central-1\n", "Region=EDITED\n");

  // templates_dir is left unset, so finding the rendered line shows that the directory came from
  // the YAML file.
  const Outcome got = RunDiff({.config_file = config});

  EXPECT_EQ(got.status, kExitDiffers);
  EXPECT_THAT(got.out, HasSubstr("+Region=ru-central-1\n"));
}

TEST_F(DiffTest, NoSavedRecordExitsTwoWithOneLine) {
  std::filesystem::remove(host_.Under(nodefiles::kNodeRecordPath));

  const Outcome got = RunDiff();

  EXPECT_EQ(got.status, kExitNoRecord);
  EXPECT_THAT(got.out, IsEmpty());
  // Compared whole, so an extra line on standard error would fail as well.
  EXPECT_EQ(got.err,
            "vq-node-admctl: no saved node record at /var/lib/vq-node-adm/node-files.json: no "
            "install or package update has written the node files yet\n");
}

// Failures other than a missing record: one line naming the cause, exit 13, no
// diff, and never the record's content (it holds the bootstrap token).
TEST_F(DiffTest, FailuresAreOneLineAndExitThirteen) {
  testing::TempDir dir;
  const std::string bad_yaml = dir.File("bad.yaml");
  std::ofstream(bad_yaml) << "node: [\n";
  const std::string missing = dir.File("missing.yaml");
  const std::string token = ValidOpts().KubeletBootstrapToken;

  struct Case {
    std::string name;
    std::function<void()> arrange;
    DiffOptions opts;
    std::string last_line;  // what the last line of standard error starts with
  };
  const Case cases[] = {
      {"record not JSON",
       [&] {
         host_.WriteFile(nodefiles::kNodeRecordPath,
                         "{\"KubeletBootstrapToken\": \"" + token + "\", oops");
       },
       {},
       "vq-node-admctl: cannot load the node record: invalid node record "
       "/var/lib/vq-node-adm/node-files.json: not a JSON object"},
      {"record unreadable",
       [&] {
         std::filesystem::remove(host_.Under(nodefiles::kNodeRecordPath));
         std::filesystem::create_directory(host_.Under(nodefiles::kNodeRecordPath));
       },
       {},
       "vq-node-admctl: cannot load the node record: read "
       "/var/lib/vq-node-adm/node-files.json: is a directory"},
      {"configuration missing",
       [] {},
       {.config_file = missing},
       "vq-node-admctl: cannot read the configuration: open " + missing},
      {"configuration malformed",
       [] {},
       {.config_file = bad_yaml},
       "vq-node-admctl: invalid configuration " + bad_yaml + ": "},
      {"template broken",
       [&] { WriteTemplate(Template("1.31", "kubelet.service.gotpl"), "{{.NoSuchField}}\n"); },
       {},
       "vq-node-admctl: " + Template("1.31", "kubelet.service.gotpl") + ":1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpTree();
    std::filesystem::remove_all(host_.Under(nodefiles::kNodeRecordPath));
    ASSERT_TRUE(
        nodefiles::SaveNodeRecord(host_.Env(), nodefiles::SavedNodeRecord::Of(ValidOpts())).ok());
    c.arrange();

    const Outcome got = RunDiff(c.opts);

    EXPECT_EQ(got.status, kExitFailed);
    EXPECT_THAT(got.out, IsEmpty());
    ASSERT_THAT(got.err, EndsWith("\n"));
    const std::size_t last = got.err.rfind('\n', got.err.size() - 2);
    const std::string last_line = got.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_THAT(last_line, StartsWith(c.last_line)) << got.err;
    EXPECT_THAT(got.err, Not(HasSubstr(token)));
  }
}

}  // namespace
}  // namespace vq::ctl
