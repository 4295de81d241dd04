/*
 * Checks the directory helpers: CheckOrCreateDir, which makes sure a path exists with a given
 * mode, RemoveFilesInDir, which empties a directory but keeps it, and SymbolicMode, which renders
 * a mode as text. The tests build a small tree below a FakeHost, call the helper with host paths
 * and then inspect the real tree. Symbolic links get special attention: a link given as the path
 * is followed, but links found inside a directory being emptied are removed without touching their
 * targets. Failures are compared by their full message.
 */
#include "files/dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_host.h"
#include "support/in_child.h"

namespace vq::files {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vq::testing::DropFileCapabilities;
using vq::testing::FakeHost;
using vq::testing::RunInChild;

// Gives 0 for a missing path. It does not follow links, so the tests ask for the mode of a link's
// target by the target's own path.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names in `dir`, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorts by byte value, so upper case comes before lower case.
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the umask for the scope of a test and restores it.
class ScopedUmask {
 public:
  // umask returns the previous mask while setting the new one, which is what the destructor needs.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  // A copy would restore the mask a second time, possibly after another scope had changed it.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(CheckOrCreateDir, SetsTheModeOfAnExistingPath) {
  FakeHost host;
  fs::create_directories(host.Under("/etc/kubernetes/pki"));
  host.WriteFile("/etc/file", "x");
  // Each row sets its own starting mode, so the rows do not depend on one another although three
  // share a path.
  const std::pair<std::string, mode_t> cases[] = {
      {"/etc/kubernetes/pki", 0700},  // opened up
      {"/etc/kubernetes/pki", 0755},  // already right, set again
      {"/etc/kubernetes/pki", 0777},  // narrowed
      {"/etc/file", 0600},            // not a directory: only its mode is set
  };
  for (const auto& [path, before] : cases) {
    SCOPED_TRACE(path + " " + std::to_string(before));
    ASSERT_EQ(::chmod(host.Under(path).c_str(), before), 0);
    Error err = CheckOrCreateDir(host.Env(), path, 0755);
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(ModeOf(host.Under(path)), 0755);
  }
  EXPECT_TRUE(fs::is_regular_file(host.Under("/etc/file")));
}

TEST(CheckOrCreateDir, CreatesTheMissingChainWithTheUmaskOnParentsOnly) {
  FakeHost host;
  // Declared after the host, so the old mask is back before the host is destroyed. Parents lose
  // the group and other bits and end up 0700, while the last directory gets exactly the 0755 asked
  // for.
  const ScopedUmask mask(077);
  // The trailing slash must not count as one more, empty component.
  Error err = CheckOrCreateDir(host.Env(), "/etc/containerd/certs.d/registry.local/", 0755);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(ModeOf(host.Under("/etc")), 0700);
  EXPECT_EQ(ModeOf(host.Under("/etc/containerd")), 0700);
  EXPECT_EQ(ModeOf(host.Under("/etc/containerd/certs.d")), 0700);
  EXPECT_EQ(ModeOf(host.Under("/etc/containerd/certs.d/registry.local")), 0755);
}

TEST(CheckOrCreateDir, FollowsALinkToADirectory) {
  FakeHost host;
  fs::create_directories(host.Under("/srv/real"));
  fs::create_directories(host.Under("/etc"));
  fs::create_directory_symlink("../srv/real", host.Under("/etc/link"));
  ASSERT_EQ(::chmod(host.Under("/srv/real").c_str(), 0700), 0);
  Error err = CheckOrCreateDir(host.Env(), "/etc/link/sub", 0750);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_TRUE(fs::is_directory(host.Under("/srv/real/sub")));
  EXPECT_EQ(ModeOf(host.Under("/srv/real/sub")), 0750);
  // The mode change goes through the link too, so it is the target that becomes 0755.
  EXPECT_TRUE(CheckOrCreateDir(host.Env(), "/etc/link", 0755).ok());
  EXPECT_EQ(ModeOf(host.Under("/srv/real")), 0755);
}

TEST(CheckOrCreateDir, Failures) {
  FakeHost host;
  host.WriteFile("/etc/file", "x");
  fs::create_symlink("missing/target", host.Under("/etc/dangling"));
  // The stat fails with "not a directory", so nothing is created and the mode
  // change fails.
  EXPECT_EQ(CheckOrCreateDir(host.Env(), "/etc/file/sub", 0755).Message(),
            "unable to set -rwxr-xr-x permissions on /etc/file/sub: chmod /etc/file/sub: not a "
            "directory");
  // The link's target is missing, so the path looks absent, yet mkdir finds the name taken.
  EXPECT_EQ(CheckOrCreateDir(host.Env(), "/etc/dangling", 0700).Message(),
            "unable to create directory /etc/dangling: mkdir /etc/dangling: file exists");
  // The first path is the one requested; the second is the component at which creation stopped.
  EXPECT_EQ(CheckOrCreateDir(host.Env(), "/etc/dangling/a/b", 0700).Message(),
            "unable to create directory /etc/dangling/a/b: mkdir /etc/dangling: file exists");
  EXPECT_TRUE(fs::is_symlink(host.Under("/etc/dangling")));
}

TEST(SymbolicMode, ShowsThePermissionBits) {
  // 0421 gives each class a different single letter, so swapped groups would show. 04755 prints
  // like 0755 because bits above 0777 have no place in the text.
  const std::pair<mode_t, std::string> cases[] = {
      {0755, "-rwxr-xr-x"}, {0644, "-rw-r--r--"}, {0600, "-rw-------"},  {0, "----------"},
      {0777, "-rwxrwxrwx"}, {0421, "-r---w---x"}, {04755, "-rwxr-xr-x"},
  };
  for (const auto& [mode, text] : cases) {
    // Octal keeps the mode readable when a row fails.
    EXPECT_EQ(SymbolicMode(mode), text) << std::oct << mode;
  }
}

TEST(RemoveFilesInDir, EmptiesTheDirectoryWithoutFollowingLinks) {
  FakeHost host;
  host.WriteFile("/etc/d/file", "x");
  host.WriteFile("/etc/d/sub/deeper/file", "x");
  // Deleting a file needs write permission on its directory, not on the file, so mode 0 must not
  // stop it.
  ASSERT_EQ(::chmod(host.Under("/etc/d/sub/deeper/file").c_str(), 0), 0);
  host.WriteFile("/srv/kept/file", "x");
  fs::create_directory_symlink("../../srv/kept", host.Under("/etc/d/dirlink"));
  fs::create_symlink("../../srv/kept/file", host.Under("/etc/d/filelink"));
  fs::create_symlink("nowhere", host.Under("/etc/d/dangling"));
  fs::create_directory(host.Under("/etc/d/sub/empty"));

  Error err = RemoveFilesInDir(host.Env(), "/etc/d");
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_TRUE(fs::is_directory(host.Under("/etc/d")));
  EXPECT_THAT(Names(host.Under("/etc/d")), IsEmpty());
  // The directory behind dirlink still has its file, so neither link was followed.
  EXPECT_THAT(Names(host.Under("/srv/kept")), ElementsAre("file"));

  // An empty directory stays as it is.
  EXPECT_TRUE(RemoveFilesInDir(host.Env(), "/etc/d").ok());
  EXPECT_TRUE(fs::is_directory(host.Under("/etc/d")));
}

TEST(RemoveFilesInDir, FollowsALinkToTheDirectoryItself) {
  FakeHost host;
  host.WriteFile("/srv/real/file", "x");
  fs::create_directories(host.Under("/etc"));
  fs::create_directory_symlink("../srv/real", host.Under("/etc/link"));
  ASSERT_TRUE(RemoveFilesInDir(host.Env(), "/etc/link").ok());
  // Only the content of the target goes; the link used to reach it stays.
  EXPECT_TRUE(fs::is_symlink(host.Under("/etc/link")));
  EXPECT_THAT(Names(host.Under("/srv/real")), IsEmpty());
}

TEST(RemoveFilesInDir, UnreadableDirectory) {
  FakeHost host;
  host.WriteFile("/etc/file", "x");
  EXPECT_EQ(RemoveFilesInDir(host.Env(), "/etc/missing").Message(),
            "unable to read directory files: open /etc/missing: no such file or directory");
  EXPECT_EQ(RemoveFilesInDir(host.Env(), "/etc/file").Message(),
            "unable to read directory files: open /etc/file: not a directory");
  EXPECT_TRUE(fs::is_regular_file(host.Under("/etc/file")));
}

TEST(RemoveFilesInDir, StopsAtTheFirstFailureInByteOrder) {
  FakeHost host;
  // In byte order the names are A, B, a (0x41, 0x42, 0x61), so the failure falls in the middle.
  host.WriteFile("/etc/d/A", "x");
  host.WriteFile("/etc/d/B/inner", "x");
  host.WriteFile("/etc/d/a", "x");
  const std::string locked = host.Under("/etc/d/B");
  // B can still be listed and entered, but nothing in it can be deleted.
  ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);

  // Root's capabilities would bypass the permission bits. They are dropped in a child so that the
  // test process keeps its own, while the child's deletions stay visible on disk.
  const std::string message = RunInChild([&] {
    DropFileCapabilities();
    return RemoveFilesInDir(host.Env(), "/etc//d/").Message();
  });
  // Write permission returns so that B's content can be deleted later; it comes before the checks.
  ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
  EXPECT_EQ(message, "unable to delete file /etc/d/B: unlinkat /etc/d/B/inner: permission denied");
  // A was removed before the failure and a was never reached.
  EXPECT_THAT(Names(host.Under("/etc/d")), ElementsAre("B", "a"));
}

}  // namespace
}  // namespace vq::files
