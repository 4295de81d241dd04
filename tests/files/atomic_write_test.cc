#include "files/atomic_write.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_host.h"
#include "support/in_child.h"
#include "util/read_file.h"

namespace vq::files {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOfArray;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vq::testing::FakeHost;
using vq::testing::RunInChild;

// Uses lstat, so a symbolic link is described itself and not its target. When the call fails, the
// test is marked failed and a zeroed struct comes back.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A read error comes back as text in angle brackets, so a comparison fails and shows the reason.
std::string Contents(const std::string& path) {
  Result<std::string> data = ReadFile(path);
  return data.ok() ? *data : "<" + data.error().Message() + ">";
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, and ElementsAre compares in order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomically, ModeOfANewFile) {
  struct Case {
    mode_t umask;
    WriteOpts opts;
    mode_t want;
  };
  // Without force_perm the umask takes bits away from a new file: 0644 under 027 gives 0640, and
  // 0755 under 077 gives 0700. With force_perm the mode is applied as given.
  const Case cases[] = {
      {022, {.perm = 0644}, 0644},
      {027, {.perm = 0644}, 0640},
      {077, {.perm = 0755}, 0700},
      {027, {.perm = 0644, .force_perm = true}, 0644},
      {022, {.perm = 0600, .force_perm = true}, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(c.opts.perm));
    FakeHost host;
    fs::create_directories(host.Under("/etc/haproxy"));
    // The umask belongs to the whole process. It is set after the directories are made and put
    // back before the first ASSERT, which could leave the test early.
    const mode_t old_mask = ::umask(c.umask);
    Error err = WriteFileAtomically(host.Env(), "/etc/haproxy/haproxy.cfg", "global\n", c.opts);
    ::umask(old_mask);
    ASSERT_TRUE(err.ok()) << err.Message();
    const std::string file = host.Under("/etc/haproxy/haproxy.cfg");
    EXPECT_EQ(Contents(file), "global\n");
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(StatOf(file).st_mode & 07777, c.want);
    EXPECT_THAT(Names(host.Under("/etc/haproxy")), ElementsAre("haproxy.cfg"));
  }
}

TEST(WriteFileAtomically, ReplacesAnExistingFileKeepingItsModeUnlessForced) {
  struct Case {
    mode_t before;
    WriteOpts opts;
    mode_t want;
  };
  // For an existing file perm counts only with force_perm: 0600 stays 0600 although 0644 is asked
  // for.
  const Case cases[] = {
      {0600, {.perm = 0644}, 0600},
      {0755, {.perm = 0644}, 0755},
      {0644, {.perm = 0600, .force_perm = true}, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before));
    FakeHost host;
    // Longer than the new text, so overwriting without truncation would leave a visible tail.
    host.WriteFile("/etc/kubernetes/kubelet.conf", "a much longer previous content\n");
    const std::string file = host.Under("/etc/kubernetes/kubelet.conf");
    ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
    const ino_t old_inode = StatOf(file).st_ino;
    Error err = WriteFileAtomically(host.Env(), "/etc/kubernetes/kubelet.conf", "new\n", c.opts);
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(Contents(file), "new\n");
    EXPECT_EQ(StatOf(file).st_mode & 07777, c.want);
    // The old file still holds its inode while the new one is being written, so the number differs
    // if the file was replaced by a rename.
    EXPECT_NE(StatOf(file).st_ino, old_inode) << "replaced, not rewritten in place";
    EXPECT_THAT(Names(host.Under("/etc/kubernetes")), ElementsAre("kubelet.conf"));
  }
}

TEST(WriteFileAtomically, KeepsTheOwnerOfAnExistingFile) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another owner needs root";
  }
  FakeHost host;
  host.WriteFile("/etc/owned", "old");
  const std::string file = host.Under("/etc/owned");
  ASSERT_EQ(::chown(file.c_str(), 4242, 4343), 0);
  // Follows the chown because changing the owner can clear the setgid bit.
  ASSERT_EQ(::chmod(file.c_str(), 02750), 0);
  Error err = WriteFileAtomically(host.Env(), "/etc/owned", "new", {});
  ASSERT_TRUE(err.ok()) << err.Message();
  const struct stat st = StatOf(file);
  EXPECT_EQ(st.st_uid, 4242U);
  EXPECT_EQ(st.st_gid, 4343U);
  EXPECT_EQ(st.st_mode & 07777, 02750);
}

TEST(WriteFileAtomically, ReplacesALinkWithAFileOfItsTargetsMode) {
  FakeHost host;
  host.WriteFile("/srv/real.conf", "old");
  ASSERT_EQ(::chmod(host.Under("/srv/real.conf").c_str(), 0640), 0);
  fs::create_directories(host.Under("/etc"));
  // The target is relative so that it resolves inside the fake host; an absolute one would lead to
  // the real /srv.
  fs::create_symlink("../srv/real.conf", host.Under("/etc/link.conf"));
  Error err = WriteFileAtomically(host.Env(), "/etc/link.conf", "new", {});
  ASSERT_TRUE(err.ok()) << err.Message();
  // symlink_status does not follow links; fs::status would report a regular file even if the link
  // were still there.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(host.Under("/etc/link.conf"))));
  EXPECT_EQ(StatOf(host.Under("/etc/link.conf")).st_mode & 07777, 0640);
  EXPECT_EQ(Contents(host.Under("/etc/link.conf")), "new");
  EXPECT_EQ(Contents(host.Under("/srv/real.conf")), "old");
}

TEST(WriteFileAtomically, FailuresLeaveNothingBehind) {
  FakeHost host;
  fs::create_directories(host.Under("/etc/dir.conf"));
  host.WriteFile("/etc/plain", "x");
  // The messages name the path as the caller gave it, not the location below the fake host or a
  // temporary name. The last row fails only at the rename, when the new content already exists
  // under another name and has to be removed again.
  const std::pair<std::string, std::string> cases[] = {
      {"/etc/missing/a.conf", "open /etc/missing/a.conf: no such file or directory"},
      {"/etc/plain/a.conf", "open /etc/plain/a.conf: not a directory"},
      {"/etc/dir.conf", "rename /etc/dir.conf: is a directory"},
  };
  for (const auto& [path, message] : cases) {
    EXPECT_EQ(WriteFileAtomically(host.Env(), path, "data", {}).Message(), message);
  }
  EXPECT_THAT(Names(host.Under("/etc")), ElementsAre("dir.conf", "plain"));
  EXPECT_THAT(Names(host.Under("/etc/dir.conf")), IsEmpty());
  EXPECT_EQ(Contents(host.Under("/etc/plain")), "x");
}

TEST(WriteFileAtomically, AWriteThatFailsMidwayKeepsThePreviousContent) {
  FakeHost host;
  host.WriteFile("/etc/haproxy/haproxy.cfg", "previous\n");
  const std::string message = RunInChild([&] {
    // The file-size limit makes write fail with EFBIG once the file reaches it.
    const rlimit limit{.rlim_cur = 4096, .rlim_max = 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
      return std::string("cannot limit the file size");
    }
    const std::string big(std::size_t{64} * 1024, 'x');
    return WriteFileAtomically(host.Env(), "/etc/haproxy/haproxy.cfg", big, {}).Message();
  });
  EXPECT_EQ(message, "write /etc/haproxy/haproxy.cfg: file too large");
  EXPECT_EQ(Contents(host.Under("/etc/haproxy/haproxy.cfg")), "previous\n");
  EXPECT_THAT(Names(host.Under("/etc/haproxy")), ElementsAre("haproxy.cfg"));
}

TEST(WriteFileAtomically, ConcurrentWritersEachReplaceTheFileWhole) {
  FakeHost host;
  fs::create_directories(host.Under("/etc"));
  std::vector<std::string> contents;
  for (char c = 'a'; c < 'i'; ++c) {
    contents.emplace_back(20000 + (c - 'a'), c);
  }
  std::vector<std::string> errors(contents.size());
  std::vector<std::thread> writers;
  writers.reserve(contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    writers.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        Error err = WriteFileAtomically(host.Env(), "/etc/shared.conf", contents[i], {});
        if (!err.ok()) {
          errors[i] = err.Message();
          return;
        }
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  for (const std::string& err : errors) {
    EXPECT_EQ(err, "");
  }
  EXPECT_THAT(Contents(host.Under("/etc/shared.conf")), AnyOfArray(contents));
  EXPECT_THAT(Names(host.Under("/etc")), ElementsAre("shared.conf"));
}

// What a writer killed before its rename leaves goes at the next write of its
// directory; other names, a running writer's files and other directories stay.
TEST(WriteFileAtomically, RemovesLeftoverTemporaryFilesOfItsDirectory) {
  FakeHost host;
  const std::string ours = std::to_string(::getpid());
  fs::create_directories(host.Under("/proc/777"));  // a writer that still runs
  const char* const gone[] = {".haproxy.cfg.tmp4242.0", ".other.conf.tmp9.12", ".a.b.tmp4242.3"};
  const std::string gone_ours = ".kubelet.conf.tmp" + ours + ".99";
  const char* const kept[] = {".x.tmp777.1", "haproxy.cfg.tmp1.2", ".a.tmp12.x", ".tmp1.2",
                              ".a.tmp.2",    ".a.tmp1.",           "notes.txt"};
  for (const char* name : gone) {
    host.WriteFile(std::string("/etc/haproxy/") + name, "cut short");
  }
  host.WriteFile("/etc/haproxy/" + gone_ours, "cut short");
  for (const char* name : kept) {
    host.WriteFile(std::string("/etc/haproxy/") + name, "kept");
  }
  host.WriteFile("/etc/rsyslog.d/.x.conf.tmp4242.0", "another directory");

  ASSERT_TRUE(WriteFileAtomically(host.Env(), "/etc/haproxy/haproxy.cfg", "new\n", {}).ok());
  std::vector<std::string> want(std::begin(kept), std::end(kept));
  want.push_back("haproxy.cfg");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(host.Under("/etc/haproxy")), want);
  EXPECT_THAT(Names(host.Under("/etc/rsyslog.d")), ElementsAre(".x.conf.tmp4242.0"));
}

}  // namespace
}  // namespace vq::files
