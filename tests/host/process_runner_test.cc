#include "host/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/system_host.h"
#include "support/temp_dir.h"

namespace vq::host {
namespace {

Command Sh(std::string line) { return Command{"sh", {"-c", std::move(line)}}; }

struct Case {
  std::string name;
  Command cmd;
  bool get_stdout;  // ExecuteGetStdout instead of Execute
  bool ok;
  std::string text;  // standard output on success, the error message on failure
};

class RunnerCases : public ::testing::TestWithParam<Case> {};

TEST_P(RunnerCases, ReportsOutcomeAndText) {
  const Case& c = GetParam();
  ProcessRunner runner(SteadyClock);
  Error err;
  std::string out;
  if (c.get_stdout) {
    Result<std::string> res = runner.ExecuteGetStdout(c.cmd);
    err = res.error();
    if (res.ok()) {
      out = *res;
    }
  } else {
    err = runner.Execute(c.cmd);
  }
  EXPECT_EQ(err.ok(), c.ok);
  EXPECT_EQ(c.ok ? out : err.Message(), c.text);
  if (!c.ok) {
    EXPECT_EQ(out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, RunnerCases,
    ::testing::Values(
        Case{"StderrOnSuccessIsDropped", Sh("echo noise >&2; exit 0"), false, true, ""},
        Case{"FailureCarriesStderrVerbatim", Sh("echo oops >&2; exit 1"), false, false, "oops\n"},
        Case{"SilentFailureHasEmptyMessage", Sh("exit 1"), false, false, ""},
        Case{"MissingProgramIsNamedWithTheReason", Command{"vq-no-such-program-here", {}}, false,
             false, "vq-no-such-program-here: No such file or directory"},
        Case{"MissingProgramWithStdout", Command{"vq-no-such-program-here", {}}, true, false,
             "vq-no-such-program-here: No such file or directory"},
        Case{"ProgramNotExecutable", Command{"/dev/null", {}}, false, false,
             "/dev/null: Permission denied"},
        Case{"StdoutKeepsLineBreaks", Sh("echo one; echo two"), true, true, "one\ntwo\n"},
        Case{"StdoutIsDroppedOnFailure", Sh("echo partial; echo bad >&2; exit 2"), true, false,
             "bad\n"},
        Case{"EmptyStdoutOnSuccess", Sh("true"), true, true, ""},
        Case{"KilledBySignalFails", Sh("echo dying >&2; kill -KILL $$"), false, false, "dying\n"},
        Case{"StdinIsTheNullDevice", Command{"cat", {}}, true, true, ""},
        Case{"ArgumentsArePassedUnchanged",
             Command{"printf", {"[%s]", "a b", "*", "$HOME", "'q'", ""}}, true, true,
             "[a b][*][$HOME]['q'][]"},
        // The child would see the argument cut short at the NUL byte.
        Case{"ArgumentWithNulDoesNotRun",
             Command{"sh", {"-c", std::string("echo ran >&2; exit 1\0", 21)}}, false, false,
             "an argument holds a NUL byte"},
        Case{"ArgumentWithNulWithStdout", Command{"printf", {"[%s]", std::string("apt=1\0 2*", 9)}},
             true, false, "an argument holds a NUL byte"},
        Case{"CredentialsInAComplaintAreRedacted",
             Sh("echo 'E: Failed to fetch https://u:pw@deb.example/dists' >&2; exit 100"), false,
             false, "E: Failed to fetch https://REDACTED@deb.example/dists\n"},
        Case{"AbsoluteProgramPath", Command{"/bin/echo", {"-n", "x"}}, true, true, "x"},
        Case{"BytesStayAsWritten", Sh("printf 'a\\000b\\r\\n\\377' >&2; exit 3"), false, false,
             std::string("a\0b\r\n\377", 6)}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// 10 MB on each stream, written alternately in 1 MB blocks: a runner that waits on
// one stream (or on the exit) while the other fills up would hang here.
TEST(ProcessRunner, DrainsBothStreamsTogether) {
  ProcessRunner runner(SteadyClock);
  const std::string script =
      "i=0; while [ $i -lt 10 ]; do head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2;"
      " i=$((i+1)); done; exit 1";
  Result<std::string> res = runner.ExecuteGetStdout(Sh(script));
  ASSERT_FALSE(res.ok());
  const std::string kept = "[10420224 earlier bytes cut]\n" + std::string(kStderrLimit, '\0');
  EXPECT_EQ(res.error().Message(), kept);

  const std::string ok_script =
      "i=0; while [ $i -lt 10 ]; do head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero;"
      " i=$((i+1)); done";
  Result<std::string> out = runner.ExecuteGetStdout(Sh(ok_script));
  ASSERT_TRUE(out.ok()) << out.error().Message().size();
  EXPECT_EQ(out->size(), 10u * 1048576u);
  EXPECT_EQ(out->find_first_not_of('\0'), std::string::npos);

  // Execute discards standard output while it captures standard error.
  Error err = runner.Execute(Sh(script));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), kept);
}

struct TailCase {
  std::string name;
  std::string script;  // writes on standard error and fails
  std::string message;
};

class StderrTail : public ::testing::TestWithParam<TailCase> {};

// Only the end of a long complaint is kept, after a line that says how much went.
TEST_P(StderrTail, KeepsTheEnd) {
  ProcessRunner runner(SteadyClock, RunnerLimits{}, /*stderr_limit=*/8);
  Error err = runner.Execute(Sh(GetParam().script + "; exit 1"));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, StderrTail,
    ::testing::Values(
        TailCase{"AtTheLimitVerbatim", "printf 1234567 >&2; echo >&2", "1234567\n"},
        TailCase{"OneByteOver", "printf 123456789 >&2", "[1 earlier bytes cut]\n23456789"},
        // Written in many small pieces: trimmed while it arrives, cut counted whole.
        TailCase{"Flood", "i=0; while [ $i -lt 500 ]; do echo 'E: same' >&2; i=$((i+1)); done",
                 "[3992 earlier bytes cut]\nE: same\n"},
        // The cut never splits a character: the rest of "é" goes with it.
        TailCase{"WholeCharacters", "printf 'ab\\303\\251hijklmn' >&2",
                 "[4 earlier bytes cut]\nhijklmn"}),
    [](const ::testing::TestParamInfo<TailCase>& info) { return info.param.name; });

// The default keeps far more than any real complaint and far less than a flood.
TEST(ProcessRunner, DefaultLimitBoundsAFlood) {
  ProcessRunner runner(SteadyClock);
  Error err = runner.Execute(Sh("head -c 50000000 /dev/zero >&2; echo last words >&2; exit 1"));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message().rfind("[49934475 earlier bytes cut]\n", 0), 0u)
      << err.Message().substr(0, 40);
  EXPECT_TRUE(err.Message().ends_with(std::string(10, '\0') + "last words\n"));
  EXPECT_LT(err.Message().size(), kStderrLimit + 64);
}

TEST(ProcessRunner, ChildSeesOnlyStandardDescriptors) {
  ProcessRunner runner(SteadyClock);
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(leaked, 3);
  Result<std::string> res = runner.ExecuteGetStdout(Sh("ls /proc/$$/fd"));
  ::close(leaked);
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(*res, "0\n1\n2\n");
}

// A daemon that blocks SIGTERM for its own signal handling and ignores SIGPIPE must
// not pass that on: the child starts with default signal handling.
TEST(ProcessRunner, ChildStartsWithDefaultSignals) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t old_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old_mask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);

  ProcessRunner runner(SteadyClock);
  Error term_err = runner.Execute(Sh("kill -TERM $$; exit 0"));
  Error pipe_err = runner.Execute(Sh("kill -PIPE $$; exit 0"));

  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  EXPECT_FALSE(term_err.ok()) << "SIGTERM stayed blocked in the child";
  EXPECT_FALSE(pipe_err.ok()) << "SIGPIPE stayed ignored in the child";
}

// A monotonic clock read only by the runner, `step` further on at every reading
// after the first: the limits pass without the test waiting for them.
MonotonicClock Stepping(std::chrono::seconds step) {
  auto readings = std::make_shared<int>(0);
  return
      [readings, step] { return std::chrono::steady_clock::time_point() + step * (*readings)++; };
}

struct HangCase {
  std::string name;
  Command cmd;
  std::string message;
};

class Hang : public ::testing::TestWithParam<HangCase> {};

// Whatever keeps a child from ending, the limit ends it and names it.
TEST_P(Hang, EndsPastTheLimit) {
  const HangCase& c = GetParam();
  ProcessRunner runner(Stepping(std::chrono::seconds(1000)),
                       RunnerLimits{.clock_reading = std::chrono::milliseconds(1)});
  EXPECT_EQ(runner.Execute(c.cmd).Message(), c.message);
  Result<std::string> out = runner.ExecuteGetStdout(c.cmd);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Hang,
    ::testing::Values(HangCase{"Sleeps", Command{"sleep", {"1000"}},
                               "sleep did not finish within 120 s"},
                      // SIGTERM is not enough: SIGKILL follows.
                      HangCase{"IgnoresSigterm", Sh("trap '' TERM; echo hi; sleep 1000"),
                               "sh did not finish within 120 s"},
                      // No stream left to reach end of file on: the child's end is watched itself.
                      HangCase{"ClosedItsStreams", Sh("exec >&- 2>&-; exec sleep 1000"),
                               "sh did not finish within 120 s"},
                      // The child has gone, a program it started holds the pipes: ended with it.
                      HangCase{"LeftAProgramHoldingThePipes", Sh("sleep 1000 & exit 0"),
                               "sh did not finish within 120 s"}),
    [](const ::testing::TestParamInfo<HangCase>& info) { return info.param.name; });

// SIGTERM first, and time to act on it before SIGKILL: once the child has set
// its trap (and said so on standard error, which wakes the runner), the clock
// stands past the limit but short of the kill.
TEST(ProcessRunner, SigtermComesFirstAndTheCallStillFails) {
  vq::testing::TempDir dir;
  const std::string ready = dir.File("ready");
  const std::string mark = dir.File("term");
  ProcessRunner runner([ready] {
    return std::chrono::steady_clock::time_point() +
           (std::filesystem::exists(ready) ? std::chrono::seconds(121) : std::chrono::seconds(0));
  });
  // Python runs a handler whenever the signal comes; a shell may miss one that
  // comes while it starts a command.
  const std::string script =
      "import signal, sys\n"
      "def term(*_):\n"
      "    open(sys.argv[2], 'w').write('term')\n"
      "    sys.exit(0)\n"
      "signal.signal(signal.SIGTERM, term)\n"
      "open(sys.argv[1], 'w').close()\n"
      "print('ready', file=sys.stderr, flush=True)\n"
      "while True:\n"
      "    signal.pause()\n";
  Error err = runner.Execute(Command{"python3", {"-c", script, ready, mark}});
  EXPECT_EQ(err.Message(), "python3 did not finish within 120 s");
  std::ifstream in(mark);
  std::string said;
  std::getline(in, said);
  EXPECT_EQ(said, "term");
}

TEST(ProcessRunner, PackageToolsHaveTheirOwnLimit) {
  const RunnerLimits limits{.package_tools = std::chrono::seconds(30),
                            .others = std::chrono::seconds(7)};
  const std::pair<const char*, int> cases[] = {
      {"apt-get", 30},   {"/usr/bin/apt-mark", 30}, {"dpkg", 30},
      {"dpkg-query", 7}, {"systemctl", 7},          {"nft", 7},
      {"sh", 7},         {"/usr/bin/apt-get-x", 7},
  };
  for (const auto& [program, seconds] : cases) {
    EXPECT_EQ(TimeLimitFor(program, limits), std::chrono::seconds(seconds)) << program;
  }
}

// Calls from several task threads at once each get their own child and buffers.
TEST(ProcessRunner, ConcurrentCallsKeepTheirOwnOutput) {
  constexpr int kThreads = 6;
  constexpr int kRuns = 15;
  ProcessRunner runner(SteadyClock);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::atomic<int> mismatches{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &runner, &mismatches] {
      for (int i = 0; i < kRuns; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        std::string both = "echo out" + id;
        both += "; echo err" + id + " >&2";
        Result<std::string> out = runner.ExecuteGetStdout(Sh(both));
        Error err = runner.Execute(Sh("echo err" + id + " >&2; exit 1"));
        if (!out.ok() || *out != "out" + id + "\n" || err.Message() != "err" + id + "\n") {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& th : threads) {
    th.join();
  }
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace vq::host
