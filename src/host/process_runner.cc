#include "host/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "util/redact_url.h"
#include "util/unique_fd.h"

extern char** environ;

namespace vq::host {
namespace {

// Moves a descriptor above 0, 1 and 2, which the child's file actions rewrite: a
// daemon started with a closed standard stream would otherwise get a pipe there.
int AboveStdio(int fd) {
  if (fd > 2) {
    return fd;
  }
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// Both ends close on exec, so children spawned by other threads never inherit them.
bool MakePipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  read_end.Reset(AboveStdio(fds[0]));
  write_end.Reset(AboveStdio(fds[1]));
  return read_end.Get() >= 0 && write_end.Get() >= 0;
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { ::posix_spawn_file_actions_destroy(&fa_); }
  posix_spawn_file_actions_t* Get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

class SpawnAttr {
 public:
  SpawnAttr() { ::posix_spawnattr_init(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* Get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Collects one stream: all of it, or only its last `limit` bytes.
class Sink {
 public:
  explicit Sink(std::string* text, size_t limit = std::string::npos) : text_(text), limit_(limit) {}

  void Append(const char* data, size_t n) {
    text_->append(data, n);
    // Trimmed in batches, so that a flood costs one move per `limit` bytes read.
    if (limit_ != std::string::npos && text_->size() / 2 > limit_) {
      Cut(text_->size() - limit_);
    }
  }

  // Leaves at most `limit` bytes, after a line saying how many went before them.
  void Finish() {
    if (limit_ != std::string::npos && text_->size() > limit_) {
      Cut(text_->size() - limit_);
    }
    if (cut_ == 0) {
      return;
    }
    // Whole characters only: the text ends up in JSON and protobuf strings.
    size_t partial = 0;
    while (partial < 3 && partial < text_->size() &&
           (static_cast<unsigned char>((*text_)[partial]) & 0xC0) == 0x80) {
      ++partial;
    }
    Cut(partial);
    text_->insert(0, "[" + std::to_string(cut_) + " earlier bytes cut]\n");
  }

 private:
  void Cut(size_t n) {
    text_->erase(0, n);
    cut_ += n;
  }

  std::string* text_;
  size_t limit_;
  size_t cut_ = 0;
};

// The time limit of one child: SIGTERM to its process group at the deadline,
// SIGKILL `kill_after` later.
class Watch {
 public:
  Watch(pid_t pid, const MonotonicClock& clock, const RunnerLimits& limits,
        std::chrono::seconds limit)
      : pid_(pid),
        clock_(clock),
        kill_after_(limits.kill_after),
        reading_(limits.clock_reading),
        next_(clock() + limit) {}

  // Sends the signal that is due, and returns the milliseconds until the clock is
  // to be read again (-1 once SIGKILL has gone).
  int Check() {
    if (stage_ == Stage::kKilled) {
      return -1;
    }
    const auto now = clock_();
    if (now >= next_) {
      if (stage_ == Stage::kRunning) {
        ::kill(-pid_, SIGTERM);
        stage_ = Stage::kTerminated;
        next_ = now + kill_after_;
      } else {
        ::kill(-pid_, SIGKILL);
        stage_ = Stage::kKilled;
        return -1;
      }
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_ - now);
    return static_cast<int>(std::min(left, reading_).count());
  }

  bool TimedOut() const { return stage_ != Stage::kRunning; }
  bool Killed() const { return stage_ == Stage::kKilled; }

 private:
  enum class Stage { kRunning, kTerminated, kKilled };

  pid_t pid_;
  const MonotonicClock& clock_;
  std::chrono::seconds kill_after_;
  std::chrono::milliseconds reading_;
  std::chrono::steady_clock::time_point next_;
  Stage stage_ = Stage::kRunning;
};

// True once the child has ended. It stays a zombie until it is reaped, so its
// number, which is also its process group's, cannot go to another process while
// the watch may still signal that group.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 || info.si_pid == pid;
}

// How often a child is looked at when the kernel cannot tell of its end through
// a pidfd.
constexpr int kEndPollMs = 50;

// Reads every open pipe as data arrives, so the child never blocks on a full
// pipe, until the child has ended and the pipes have reached end of file, or the
// watch has killed it. `fds[i]` < 0 is skipped.
void Drain(pid_t pid, std::array<int, 2> fds, std::array<Sink*, 2> sinks, Watch& watch) {
  // Its end wakes the poll: a child may close its streams and go on running.
  // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C
  // linkage.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  std::array<pollfd, 3> polls{};
  int open = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    polls[i].fd = fds[i];
    polls[i].events = POLLIN;
    if (fds[i] >= 0) {
      ++open;
    }
  }
  polls[2].fd = pidfd.Get();
  polls[2].events = POLLIN;
  bool ended = false;
  std::array<char, std::size_t{64} * 1024> buf;
  while (true) {
    if (!ended && pidfd.Get() < 0) {
      ended = HasEnded(pid);
    }
    // Once the child is killed, whatever still holds the pipes (a program that left
    // its process group) is not waited for.
    if (ended && (open == 0 || watch.Killed())) {
      return;
    }
    int timeout = watch.Check();
    if (pidfd.Get() < 0 && !ended && (timeout < 0 || timeout > kEndPollMs)) {
      timeout = kEndPollMs;
    }
    int ready = ::poll(polls.data(), polls.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) {
        continue;
      }
      ssize_t n = ::read(polls[i].fd, buf.data(), buf.size());
      if (n > 0) {
        sinks[i]->Append(buf.data(), static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        polls[i].fd = -1;  // poll ignores negative descriptors
        --open;
      }
    }
    if (polls[2].fd >= 0 && polls[2].revents != 0) {
      ended = true;
      polls[2].fd = -1;
    }
  }
}

struct Outcome {
  bool ok = false;
  std::string out;
  std::string err;
};

// "PROGRAM: reason", for a child that never ran.
std::string NotStarted(const Command& cmd, int err) {
  return cmd.program + ": " + std::strerror(err);
}

Outcome Run(const Command& cmd, bool capture_stdout, size_t stderr_limit,
            const MonotonicClock& clock, const RunnerLimits& limits) {
  Outcome res;
  // The kernel ends each argument at its first NUL byte: the program would get a
  // different argument from the one the caller checked and built.
  for (const std::string& arg : cmd.args) {
    if (arg.find('\0') != std::string::npos) {
      res.err = "an argument holds a NUL byte";
      return res;
    }
  }
  UniqueFd err_read;
  UniqueFd err_write;
  UniqueFd out_read;
  UniqueFd out_write;
  if (!MakePipe(err_read, err_write) || (capture_stdout && !MakePipe(out_read, out_write))) {
    res.err = NotStarted(cmd, errno);
    return res;
  }

  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (capture_stdout) {
    ::posix_spawn_file_actions_adddup2(actions.Get(), out_write.Get(), STDOUT_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(actions.Get(), err_write.Get(), STDERR_FILENO);
  // The daemon's sockets and files are none of the child's business, whether or
  // not they were opened close-on-exec.
  ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1);

  // The daemon may block or ignore signals (SIGPIPE, the ones its own signal
  // handling waits for); host programs expect the defaults. A process group of its
  // own lets the time limit end the child together with the programs it started.
  SpawnAttr attr;
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t all;
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(attr.Get(), &empty);
  ::posix_spawnattr_setsigdefault(attr.Get(), &all);
  ::posix_spawnattr_setpgroup(attr.Get(), 0);
  ::posix_spawnattr_setflags(
      attr.Get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.reserve(cmd.args.size() + 2);
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const std::string& arg : cmd.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc =
      ::posix_spawnp(&pid, cmd.program.c_str(), actions.Get(), attr.Get(), argv.data(), environ);
  // Only the child may hold the write ends, or the reads below never see the end.
  err_write.Close();
  out_write.Close();
  if (rc != 0) {
    res.err = NotStarted(cmd, rc);
    return res;
  }

  const std::chrono::seconds limit = TimeLimitFor(cmd.program, limits);
  Watch watch(pid, clock, limits, limit);
  Sink err(&res.err, stderr_limit);
  Sink out(&res.out);
  Drain(pid, {err_read.Get(), out_read.Get()}, {&err, &out}, watch);
  err.Finish();

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (watch.TimedOut()) {
    res.out.clear();
    res.err = cmd.program + " did not finish within " + std::to_string(limit.count()) + " s";
    return res;
  }
  res.ok = waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return res;
}

}  // namespace

std::chrono::seconds TimeLimitFor(std::string_view program, const RunnerLimits& limits) {
  const std::string_view name = program.substr(program.rfind('/') + 1);
  for (std::string_view tool : {"apt-get", "apt-mark", "dpkg"}) {
    if (name == tool) {
      return limits.package_tools;
    }
  }
  return limits.others;
}

vq::Error ProcessRunner::Execute(const Command& cmd) {
  Outcome res = Run(cmd, /*capture_stdout=*/false, stderr_limit_, clock_, limits_);
  if (res.ok) {
    return {};
  }
  return vq::Error::New(RedactUrlCredentials(res.err));
}

vq::Result<std::string> ProcessRunner::ExecuteGetStdout(const Command& cmd) {
  Outcome res = Run(cmd, /*capture_stdout=*/true, stderr_limit_, clock_, limits_);
  if (res.ok) {
    return std::move(res.out);
  }
  return vq::Error::New(RedactUrlCredentials(res.err));
}

}  // namespace vq::host
