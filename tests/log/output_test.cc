// Destinations: standard output, files (created, appended), a sink, the error
// destinations for failed writes, and the errors of InitLogger.
#include "log/internal/output_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "log/logger.h"
#include "support/log_test_util.h"
#include "util/os_error.h"

namespace vq::log {
namespace {

using vq::testing::Lines;
using vq::testing::ParseLine;
using vq::testing::ReadAll;
using vq::testing::TempDir;

class OutputTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(OutputTest, OutputConfigListsDestinationsInOrder) {
  const std::string file = dir_.File("a.log");
  struct Case {
    std::string path;
    bool use_stdout;
    std::vector<std::string> entries;
    std::vector<std::string> errors;
  };
  // "stderr" comes first among the error destinations in every case, and a given path follows it.
  // Standard output turned on by the flag alone is not an error destination, but it becomes one
  // when it is named as the path.
  const Case cases[] = {
      {"", false, {}, {"stderr"}},
      {"", true, {"stdout"}, {"stderr"}},
      {file, false, {file}, {"stderr", file}},
      {file, true, {"stdout", file}, {"stderr", file}},
      {"stdout", false, {"stdout"}, {"stderr", "stdout"}},
  };
  for (const Case& c : cases) {
    Result<OutputPaths> got = OutputConfig(c.path, c.use_stdout);
    // ASSERT is needed because the lines below dereference the result, which holds a value only on
    // success.
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->entries, c.entries) << c.path << " " << c.use_stdout;
    EXPECT_EQ(got->errors, c.errors) << c.path << " " << c.use_stdout;
  }
}

TEST_F(OutputTest, MissingDirectoryIsNamedInTheError) {
  const std::string missing = dir_.File("no/such");
  const std::string want =
      "directory " + missing + " doesn't exist: stat " + missing + ": no such file or directory";
  Result<OutputPaths> paths = OutputConfig(missing + "/node.log", true);
  ASSERT_FALSE(paths.ok());
  EXPECT_EQ(paths.error().Message(), want);
  // InitLogger has to hand on the error of OutputConfig unchanged, so both are compared with the
  // same text.
  Result<Logger> log = InitLogger(missing + "/node.log", true, false);
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.error().Message(), want);
}

TEST_F(OutputTest, DirOfDropsTheLastElement) {
  // The last element is cut off and the rest is tidied: doubled slashes and "." vanish and ".."
  // removes its parent. A trailing slash leaves an empty last element, so "/var/log/" gives
  // "/var/log" and not "/var".
  EXPECT_EQ(DirOf("/var/log/vq.log"), "/var/log");
  EXPECT_EQ(DirOf("/vq.log"), "/");
  EXPECT_EQ(DirOf("vq.log"), ".");
  EXPECT_EQ(DirOf("logs/vq.log"), "logs");
  EXPECT_EQ(DirOf("/var//log/./vq.log"), "/var/log");
  EXPECT_EQ(DirOf("/var/log/"), "/var/log");
  EXPECT_EQ(DirOf("/a/b/../vq.log"), "/a");
}

TEST_F(OutputTest, FileThatCannotBeOpenedReturnsTheOpenError) {
  // The path is itself a directory, so its parent exists and the directory check passes. The
  // failure then comes from opening it, with a different message.
  Result<Logger> log = InitLogger(dir_.Path(), false, false);
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.error().Message(), "open " + dir_.Path() + ": is a directory");

  // Root is not held back by permission bits, so the denied case can be checked only as another
  // user.
  if (geteuid() != 0) {
    const std::string locked = dir_.File("locked");
    // Mode 0500 lets the owner list and enter the directory but not create a file in it.
    ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
    Result<Logger> denied = InitLogger(locked + "/node.log", false, false);
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().Message(), "open " + locked + "/node.log: permission denied");
  }
}

TEST_F(OutputTest, NewFileIsCreatedForItsOwnerAlone) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    const std::string file = dir_.File("umask" + std::to_string(mask) + ".log");
    const mode_t old = umask(mask);
    Result<Logger> log = InitLogger(file, false, false);
    umask(old);
    ASSERT_TRUE(log.ok()) << log.error().Message();
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0) << "created when the logger is built";
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "umask " << mask;
  }
}

TEST_F(OutputTest, ExistingFileIsAppendedNotTruncated) {
  const std::string file = dir_.File("node.log");
  {
    // The inner scope closes the stream, so the earlier line is on disk before the logger opens
    // the file.
    std::ofstream out(file);
    out << "earlier line\n";
  }
  Result<Logger> log = InitLogger(file, false, false);
  ASSERT_TRUE(log.ok()) << log.error().Message();
  log->Info("appended");
  std::vector<std::string> lines = Lines(ReadAll(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier line");
  EXPECT_EQ(ParseLine(lines[1])["msg"], "appended");
}

TEST_F(OutputTest, StdoutAndFileBothGetEveryEntry) {
  const std::string file = dir_.File("node.log");
  Result<Logger> log = InitLogger(file, true, false);
  ASSERT_TRUE(log.ok()) << log.error().Message();
  ::testing::internal::CaptureStdout();
  log->Info("to both", "n", 1);
  log->Warn("again");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Comparing the whole text also covers the timestamps, so both destinations have to receive the
  // same rendered line.
  EXPECT_EQ(out, ReadAll(file));
  EXPECT_EQ(Lines(out).size(), 2u);
}

// The sink gets each entry that passes the level, byte for byte as the file does,
// one call per entry.
TEST_F(OutputTest, SinkGetsWhatTheFileGets) {
  const std::string file = dir_.File("node.log");
  // The sink holds a reference to this vector, so it is declared before the logger and outlives
  // it. Each entry is copied into a string, because the view need not stay valid after the call.
  std::vector<std::string> entries;
  Result<Logger> log =
      InitLogger(file, false, false, [&](std::string_view entry) { entries.emplace_back(entry); });
  ASSERT_TRUE(log.ok()) << log.error().Message();
  log->Info("first", "n", 1);
  // The third argument of InitLogger is false, which leaves debug off, so the sink must not see
  // this entry.
  log->Debug("below the level");
  log->WithTaskID("7").Error("second", Error::New("boom"));
  ASSERT_EQ(entries.size(), 2u);
  // The file holds nothing but the two entries joined, so each one passed to the sink carries its
  // own newline.
  EXPECT_EQ(entries[0] + entries[1], ReadAll(file));
  EXPECT_EQ(ParseLine(Lines(entries[1]).at(0))["error"], "boom");
}

TEST_F(OutputTest, SinkAloneIsADestination) {
  std::string kept;
  Result<Logger> log =
      InitLogger("", false, true, [&](std::string_view entry) { kept.append(entry); });
  ASSERT_TRUE(log.ok()) << log.error().Message();
  // Here the third argument is true, which lowers the level to debug. The sink alone is enough to
  // make the logger enabled.
  EXPECT_TRUE(log->Enabled(Level::kDebug));
  log->Debug("kept");
  EXPECT_EQ(ParseLine(Lines(kept).at(0))["msg"], "kept");
}

TEST_F(OutputTest, NoDestinationDiscardsWithoutError) {
  Result<Logger> log = InitLogger("", false, true);
  ASSERT_TRUE(log.ok()) << log.error().Message();
  // Debug is on, yet even kError is reported as disabled, since there is no destination to write
  // to.
  EXPECT_FALSE(log->Enabled(Level::kError));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  log->Error("lost", "k", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(OutputTest, StdoutNameAsPathMeansTheStream) {
  Result<Logger> log = InitLogger("stdout", false, false);
  ASSERT_TRUE(log.ok()) << log.error().Message();
  ::testing::internal::CaptureStdout();
  log->Info("by name");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ParseLine(Lines(out).at(0))["msg"], "by name");
}

TEST_F(OutputTest, StdoutNamedTwiceGetsEachEntryOnce) {
  // The path and the flag both name standard output here, and the two have to merge into one
  // destination.
  Result<Logger> log = InitLogger("stdout", true, false);
  ASSERT_TRUE(log.ok()) << log.error().Message();
  ::testing::internal::CaptureStdout();
  log->Info("once");
  EXPECT_EQ(Lines(::testing::internal::GetCapturedStdout()).size(), 1u);
}

TEST_F(OutputTest, FailedWriteIsReportedOnTheErrorDestinations) {
  // Every write to /dev/full fails with ENOSPC.
  Result<Logger> log = InitLogger("/dev/full", false, false);
  // Opening /dev/full succeeds, so building the logger gives no error and the failure shows only
  // at the first write.
  ASSERT_TRUE(log.ok()) << log.error().Message();
  ::testing::internal::CaptureStderr();
  log->Info("disk full");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The search starts at the blank before "write error" because the text in front of it is not
  // fixed.
  EXPECT_NE(err.find(" write error: write /dev/full: no space left on device\n"), std::string::npos)
      << err;
}

TEST_F(OutputTest, FailedWriteIsReportedInTheLogFileToo) {
  // As InitLogger arranges it with the file among the error destinations; the
  // failing stream stands in for a broken standard output.
  const std::string file = dir_.File("node.log");
  // The options are filled by hand because InitLogger takes a single path, while this test needs a
  // failing destination next to a working one.
  LoggerOptions options;
  options.paths.entries = {"/dev/full", file};
  options.paths.errors = {"stderr", file};
  Result<Logger> log = NewLogger(options);
  ASSERT_TRUE(log.ok()) << log.error().Message();
  ::testing::internal::CaptureStderr();
  log->Warn("still written to the file");
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines = Lines(ReadAll(file));
  // The file gets two lines from one call: first the report of the failed write, then the entry
  // itself. A failing destination must not keep the entry from the others.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" write error: write /dev/full: no space left on device"),
            std::string::npos)
      << lines[0];
  // Lines() strips the newline, so it is added back to compare with the captured text. Both error
  // destinations get the same report.
  EXPECT_EQ(lines[0] + "\n", err);
  EXPECT_EQ(ParseLine(lines[1])["msg"], "still written to the file");
}

TEST(OsErrorTest, GoLikeTexts) {
  EXPECT_EQ(OsError("stat", "/x/y", ENOENT).Message(), "stat /x/y: no such file or directory");
  EXPECT_EQ(OsError("open", "/p", EACCES).Message(), "open /p: permission denied");
  EXPECT_EQ(OsError("open", "/d", EISDIR).Message(), "open /d: is a directory");
  // Only the first letter is lower case: "I/O" keeps its capitals. A number without a known text
  // falls back to "errno" and the number, as the next line shows.
  EXPECT_EQ(ErrnoText(EREMOTEIO), "remote I/O error");
  EXPECT_EQ(ErrnoText(99999), "errno 99999");
}

}  // namespace
}  // namespace vq::log
