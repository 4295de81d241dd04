// The watch of the program file: what counts as a new version and what does not.
// A symbolic link stands in for the process file system's "self/exe".
#include "daemon/internal/executable_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace vq::daemon {
namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// True when the watch's descriptor turns readable within a second.
bool Readable(const ExecutableWatch& watch) {
  pollfd fd{.fd = watch.Fd(), .events = POLLIN, .revents = 0};
  return ::poll(&fd, 1, 1000) == 1;
}

struct ChangeCase {
  const char* name;
  std::function<void(const testing::TempDir&)> change;
  bool replaced;
};

class ExecutableWatchTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ExecutableWatchTest, TellsANewFileFromOtherChanges) {
  testing::TempDir dir;
  WriteText(dir.File("vq-node-adm"), "old program");
  fs::create_symlink(dir.File("vq-node-adm"), dir.File("exe"));
  // As the running process does, keeps the old file and with it its inode number.
  std::ifstream running(dir.File("vq-node-adm"));
  Result<ExecutableWatch> watch = ExecutableWatch::Start(dir.File("exe"));
  ASSERT_TRUE(watch.ok()) << watch.error().Message();
  EXPECT_EQ(watch->Path(), dir.File("vq-node-adm"));

  GetParam().change(dir);
  ASSERT_TRUE(Readable(*watch));
  EXPECT_EQ(watch->Replaced(), GetParam().replaced);
  // The changes have been taken: nothing wakes the waiter again.
  pollfd fd{.fd = watch->Fd(), .events = POLLIN, .revents = 0};
  EXPECT_EQ(::poll(&fd, 1, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ExecutableWatchTest,
    ::testing::Values(
        // dpkg unpacks beside the file and renames the complete new file onto it.
        ChangeCase{"RenamedOnto",
                   [](const testing::TempDir& d) {
                     WriteText(d.File("vq-node-adm.dpkg-new"), "new program");
                     fs::rename(d.File("vq-node-adm.dpkg-new"), d.File("vq-node-adm"));
                   },
                   true},
        ChangeCase{"RemovedAndWrittenAnew",
                   [](const testing::TempDir& d) {
                     fs::remove(d.File("vq-node-adm"));
                     WriteText(d.File("vq-node-adm"), "new program");
                   },
                   true},
        // A package removal leaves nothing to start.
        ChangeCase{"Removed",
                   [](const testing::TempDir& d) {
                     WriteText(d.File("other"), "x");
                     fs::remove(d.File("vq-node-adm"));
                   },
                   false},
        ChangeCase{"OtherFileWritten",
                   [](const testing::TempDir& d) { WriteText(d.File("kubelet"), "x"); }, false},
        ChangeCase{"ADirectoryMovedOntoThePath",
                   [](const testing::TempDir& d) {
                     fs::remove(d.File("vq-node-adm"));
                     fs::create_directory(d.File("dir"));
                     fs::rename(d.File("dir"), d.File("vq-node-adm"));
                   },
                   false}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST(ExecutableWatch, FailsOnAMissingLink) {
  testing::TempDir dir;
  Result<ExecutableWatch> watch = ExecutableWatch::Start(dir.File("exe"));
  ASSERT_FALSE(watch.ok());
  EXPECT_EQ(watch.error().Message(), "readlink " + dir.File("exe") + ": no such file or directory");
}

}  // namespace
}  // namespace vq::daemon
