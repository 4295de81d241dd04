/*
 * Turns two kernel text files into CPU and memory reservations. GetResources runs GetCPUCount,
 * then GetMemorySize, and passes both numbers to CalcResources; the first failure ends the chain,
 * so an unreadable cpuinfo hides a bad meminfo. Both files are located through HostEnv, so a test
 * can point them at its own copies. The arithmetic is integer division throughout, which makes the
 * place of each rounding part of the result.
 */
#include "host/reservation.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/read_file.h"

namespace vq::host {

const Error errNoMemTotal = Error::New("could not find MemTotal in /proc/meminfo");

namespace {

constexpr std::string_view kCPUInfo = "/proc/cpuinfo";
constexpr std::string_view kMemInfo = "/proc/meminfo";

bool IsScanSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads `line` against the pattern "MemTotal: %d kB" the way Go's fmt.Sscanf does:
// a blank in the pattern wants one or more blanks (or the end of the input), %d
// skips blanks and takes an optional sign and decimal digits, and whatever follows
// "kB" is ignored. The failures carry fmt's texts.
Result<std::int64_t> ScanMemTotal(std::string_view line) {
  std::size_t at = 0;
  auto blanks = [&]() -> Error {
    if (at < line.size() && line[at] == '\n') {
      return Error::New("newline in input does not match format");
    }
    if (at < line.size() && !IsScanSpace(line[at])) {
      return Error::New("expected space in input to match format");
    }
    while (at < line.size() && IsScanSpace(line[at])) {
      ++at;
    }
    return {};
  };
  auto literal = [&](std::string_view word) -> Error {
    for (char c : word) {
      if (at == line.size()) {
        return Error::New("unexpected EOF");
      }
      if (line[at] != c) {
        return Error::New("input does not match format");
      }
      ++at;
    }
    return {};
  };

  if (Error err = literal("MemTotal:"); !err.ok()) {
    return err;
  }
  if (Error err = blanks(); !err.ok()) {
    return err;
  }
  while (at < line.size() && IsScanSpace(line[at])) {
    ++at;
  }
  std::size_t start = at;
  if (at < line.size() && (line[at] == '+' || line[at] == '-')) {
    ++at;
  }
  if (at == line.size()) {
    return Error::New("EOF");
  }
  std::size_t digits = at;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
    ++at;
  }
  if (at == digits) {
    return Error::New("expected integer");
  }
  // strtoll needs a NUL-terminated string, which a view into the line is not. It signals overflow
  // through errno and never clears it, hence the reset first.
  std::string token(line.substr(start, at - start));
  errno = 0;
  char* end = nullptr;
  long long kb = std::strtoll(token.c_str(), &end, 10);
  if (errno == ERANGE) {
    return Error::New("strconv.ParseInt: parsing \"" + token + "\": value out of range");
  }
  // The end of the input passes as a blank, so "MemTotal: 5" gets through here and fails at the
  // unit with "unexpected EOF".
  if (Error err = blanks(); !err.ok()) {
    return err;
  }
  if (Error err = literal("kB"); !err.ok()) {
    return err;
  }
  return static_cast<std::int64_t>(kb);
}

// Each share is rounded on its own, so two shares can exceed the total: 45 splits into 14 and 32,
// together 46.
std::int64_t ShareRoundedHalfUp(std::int64_t total, std::int64_t percent) {
  return (total * percent + 50) / 100;
}

}  // namespace

Result<std::int64_t> GetCPUCount(const HostEnv& env) {
  Result<std::string> text = ReadFile(env.Proc("cpuinfo"), kCPUInfo);
  if (!text.ok()) {
    return text.error();
  }
  constexpr std::string_view kWord = "processor";
  std::int64_t count = 0;
  // A text without the word is no error: the count 0 goes on to CalcResources.
  for (std::size_t at = text->find(kWord); at != std::string::npos;
       at = text->find(kWord, at + kWord.size())) {
    ++count;
  }
  return count;
}

Result<std::int64_t> GetMemorySize(const HostEnv& env) {
  Result<std::string> text = ReadFile(env.Proc("meminfo"), kMemInfo);
  if (!text.ok()) {
    return text.error();
  }
  std::string_view rest = *text;
  while (true) {
    std::size_t end = rest.find('\n');
    // Without a newline, `end` is npos and substr takes the whole rest, so an unterminated last
    // line is still examined before the search gives up.
    std::string_view line = rest.substr(0, end);
    if (line.starts_with("MemTotal")) {
      Result<std::int64_t> kb = ScanMemTotal(line);
      if (!kb.ok()) {
        return kb.error();
      }
      return *kb / 1024;
    }
    if (end == std::string_view::npos) {
      return errNoMemTotal;
    }
    rest.remove_prefix(end + 1);
  }
}

Result<Resources> GetResources(const log::Logger& log, const HostEnv& env) {
  Result<std::int64_t> cpu = GetCPUCount(env);
  if (!cpu.ok()) {
    return cpu.error();
  }
  Result<std::int64_t> mem = GetMemorySize(env);
  if (!mem.ok()) {
    return mem.error();
  }
  return CalcResources(log, *cpu, *mem);
}

Resources CalcResources(const log::Logger& log, std::int64_t cpu, std::int64_t mem) {
  log.Info("calculating CPU and memory reserve");

  // The capped terms have no floor at zero: below three CPUs they subtract.
  std::int64_t cpu_total =
      60 + 10 * std::min<std::int64_t>(cpu - 1, 1) + 5 * std::min<std::int64_t>(cpu - 2, 1) +
      5 * std::min<std::int64_t>(cpu - 3, 1) + 2 * std::max<std::int64_t>(cpu - 4, 0);
  Resources res;
  res.SystemCPU = ShareRoundedHalfUp(cpu_total, 30);
  res.KubeCPU = ShareRoundedHalfUp(cpu_total, 70);

  // Rounds up to whole GiB but stays in MiB, as the kernel reports less than the installed memory:
  // 15921 becomes 16384.
  std::int64_t mem_gib = (mem + 1023) / 1024 * 1024;
  // A quarter of 1 GiB is 256, split 77 and 179. Returning it here also gives a size of zero that
  // minimum.
  if (mem_gib <= 1024) {
    res.SystemMem = 77;
    res.KubeMem = 179;
    return res;
  }
  struct Tier {
    std::int64_t size;  // MiB; the last tier takes the rest
    std::int64_t percent;
  };
  constexpr std::array<Tier, 5> kTiers = {{
      {4096, 25},
      {4096, 20},
      {8192, 10},
      {114688, 6},
      {0, 2},
  }};
  std::int64_t left = mem_gib;
  std::int64_t mem_total = 0;
  // Tier sizes are widths, not upper bounds, and each product is truncated separately: 16384 gives
  // 1024 + 819 + 819 = 2662, and the later tiers add nothing.
  for (const Tier& tier : kTiers) {
    std::int64_t amount = tier.size == 0 ? left : std::min(left, tier.size);
    mem_total += amount * tier.percent / 100;
    left -= amount;
  }
  res.SystemMem = ShareRoundedHalfUp(mem_total, 30);
  res.KubeMem = ShareRoundedHalfUp(mem_total, 70);
  return res;
}

}  // namespace vq::host
