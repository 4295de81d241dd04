// An instant stand-in for the host programs that the tasks run (apt-get,
// apt-mark, dpkg, lslocks, nft, sh, shutdown, sysctl, systemctl), so that a
// task's time is the daemon's own and not the programs'. Installed under each
// program's name as a link to this binary; it tells them apart by argv[0].
//
// Every call appends [program, arg, ...] as one JSON line to
// $FAKE_DIR/calls.jsonl, answers as the real program does on a node where
// nothing holds the package locks, and appends "START END PROGRAM" (both
// CLOCK_MONOTONIC nanoseconds) to $FAKE_DIR/intervals when it is done.
//
// Switches, as files in $FAKE_DIR:
//   installed       dpkg -l lists every package asked for as installed and held;
//                   without it dpkg knows none of them.
//   hold-PROGRAM    the call, once recorded, waits for a shared lock on this
//                   file: whoever holds it exclusively keeps the call waiting.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// One write on an O_APPEND descriptor: lines of concurrent calls never mix.
void AppendLine(const std::string& dir, const char* name, const std::string& line) {
  std::string path = dir + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return;
  }
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  out += '"';
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct Answer {
  std::string out;
  std::string err;
  int status = 0;
};

// A lock held by cron on its pid file: a report that names no dpkg or apt lock.
constexpr char kLocks[] =
    "{\n   \"locks\": [\n      {\n         \"command\": \"cron\",\n         \"pid\": 612,\n"
    "         \"type\": \"FLOCK\",\n         \"size\": \"4B\",\n         \"mode\": \"WRITE\",\n"
    "         \"m\": false,\n         \"start\": 0,\n         \"end\": 0,\n"
    "         \"path\": \"/run/crond.pid\"\n      }\n   ]\n}\n";

constexpr char kDpkgHeader[] =
    "Desired=Unknown/Install/Remove/Purge/Hold\n"
    "| Status=Not/Inst/Conf-files/Unpacked/halF-conf/Half-inst/trig-aWait/Trig-pend\n"
    "|/ Err?=(none)/Reinst-required (Status,Err: uppercase=bad)\n"
    "||/ Name           Version      Architecture Description\n"
    "+++-==============-============-============-=================================\n";

constexpr char kAptLists[] =
    "Reading package lists...\nBuilding dependency tree...\nReading state information...\n";

Answer AnswerFor(std::string_view prog, int argc, char** argv, const std::string& dir) {
  Answer a;
  std::string_view first = argc > 1 ? argv[1] : "";
  std::string_view last = argc > 1 ? argv[argc - 1] : "";
  if (prog == "lslocks") {
    a.out = kLocks;
  } else if (prog == "dpkg" && first == "-l") {
    if (Exists(dir + "/installed")) {
      a.out = std::string(kDpkgHeader) + "hi  " + std::string(last) +
              "  1.0-1  amd64  stand-in package\n";
    } else {
      a.err = "dpkg-query: no packages found matching " + std::string(last) + "\n";
      a.status = 1;
    }
  } else if (prog == "apt-get" && first == "update") {
    a.out = "Hit:1 http://deb.debian.org/debian bookworm InRelease\nReading package lists...\n";
  } else if (prog == "apt-get") {
    a.out = std::string(kAptLists) + "0 upgraded, 1 newly installed, 0 to remove.\n";
  } else if (prog == "apt-mark" && first == "hold") {
    a.out = std::string(last) + " set on hold.\n";
  } else if (prog == "apt-mark" && first == "unhold") {
    a.out = "Canceled hold on " + std::string(last) + ".\n";
  } else if (prog == "sysctl" && first == "-w") {
    std::string setting(last);
    if (size_t eq = setting.find('='); eq != std::string::npos) {
      setting.replace(eq, 1, " = ");
    }
    a.out = setting + "\n";
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t start = MonotonicNs();
  const char* dir_env = std::getenv("FAKE_DIR");
  if (dir_env == nullptr || argc < 1) {
    WriteAll(2, "fake host program: FAKE_DIR is not set\n");
    return 127;
  }
  const std::string dir = dir_env;
  std::string_view prog = argv[0];
  if (size_t slash = prog.rfind('/'); slash != std::string_view::npos) {
    prog.remove_prefix(slash + 1);
  }

  std::string call = "[";
  AppendJsonString(call, prog);
  for (int i = 1; i < argc; ++i) {
    call += ", ";
    AppendJsonString(call, argv[i]);
  }
  call += "]\n";
  AppendLine(dir, "calls.jsonl", call);

  const std::string hold = dir + "/hold-" + std::string(prog);
  if (int fd = open(hold.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    close(fd);
  }

  Answer a = AnswerFor(prog, argc, argv, dir);
  WriteAll(1, a.out);
  WriteAll(2, a.err);

  char interval[128];
  std::snprintf(interval, sizeof interval, "%lld %lld ", static_cast<long long>(start),
                static_cast<long long>(MonotonicNs()));
  AppendLine(dir, "intervals", interval + std::string(prog) + "\n");
  return a.status;
}
