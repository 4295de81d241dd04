/*
 * Checks the reserve calculation both directly and through the files it reads. CalcResources is
 * handed CPU counts and MiB, while GetCPUCount, GetMemorySize and GetResources work on /proc text
 * that CPUInfo, MemInfo or a literal puts into a FakeHost. GetResources joins the two halves: it
 * counts CPUs, then reads memory, then calculates, and a failure in either read ends it before the
 * calculation is logged.
 */
#include "host/reservation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/fake_host.h"
#include "support/log_capture.h"

namespace vq::host {
namespace {

using ::vq::testing::FakeHost;
using ::vq::testing::LogCapture;

// The word "processor" occurs once per entry and not in the vendor text, so counting it yields
// exactly cpus. Zero gives an empty string.
std::string CPUInfo(int cpus) {
  std::string text;
  for (int i = 0; i < cpus; ++i) {
    text += "processor\t: " + std::to_string(i) + "\nvendor_id\t: GenuineIntel\n\n";
  }
  return text;
}

// The MemFree and MemAvailable numbers are decoys: a reader that picked the wrong line would
// return a size far from kb.
std::string MemInfo(std::int64_t kb) {
  return "MemTotal:       " + std::to_string(kb) +
         " kB\nMemFree:         1234 kB\nMemAvailable:    5678 kB\n";
}

struct CalcCase {
  std::int64_t cpu;
  std::int64_t mem;  // MiB
  // Filled in the order SystemMem, KubeMem, SystemCPU, KubeCPU; swapping fields in Resources would
  // silently shift the table's numbers.
  Resources want;
};

class CalcTest : public ::testing::TestWithParam<CalcCase> {};

TEST_P(CalcTest, ReservesByMachineSize) {
  LogCapture logs;
  const CalcCase& c = GetParam();
  Resources got = CalcResources(logs.Log(), c.cpu, c.mem);
  EXPECT_EQ(got.SystemMem, c.want.SystemMem);
  EXPECT_EQ(got.KubeMem, c.want.KubeMem);
  EXPECT_EQ(got.SystemCPU, c.want.SystemCPU);
  EXPECT_EQ(got.KubeCPU, c.want.KubeCPU);
}

// At 1024 MiB the two memory figures add up to 77 + 179 = 256, a quarter of the machine. 981 MiB
// gives the same pair because it is rounded up to one GiB first, and 1025 MiB lands on the 2 GiB
// pair, 154 and 358. From 4 CPUs on, the CPU figures together grow by 2 per CPU: 80 at 4, 82 at 5,
// 88 at 8.
INSTANTIATE_TEST_SUITE_P(
    Table, CalcTest,
    ::testing::Values(
        // The worked examples: memory tiers from one to past 128 GiB.
        CalcCase{1, 981, {77, 179, 14, 32}}, CalcCase{2, 1955, {154, 358, 20, 46}},
        CalcCase{2, 3921, {307, 717, 20, 46}}, CalcCase{4, 7951, {553, 1290, 24, 56}},
        CalcCase{8, 15996, {799, 1863, 26, 62}}, CalcCase{16, 64306, {1665, 3884, 31, 73}},
        CalcCase{64, 257000, {3619, 8443, 60, 140}},
        // A whole GiB stays; one MiB more rounds up to the next.
        CalcCase{3, 1024, {77, 179, 23, 53}}, CalcCase{5, 1025, {154, 358, 25, 57}},
        // No CPUs and no memory are accepted: the capped terms subtract.
        CalcCase{0, 0, {77, 179, 8, 18}}));

TEST(CalcTest, LogsTheCalculation) {
  LogCapture logs;
  Resources ignored = CalcResources(logs.Log(), 2, 2048);
  EXPECT_EQ(ignored.KubeCPU, 46);
  EXPECT_EQ(logs.Lines(), std::vector<std::string>{"info|calculating CPU and memory reserve"});
}

TEST(GetResourcesTest, ReadsTheMachineFromProc) {
  FakeHost host;
  host.WriteFile("/proc/cpuinfo", CPUInfo(8));
  // The extra 1023 kB is less than one MiB and is cut off, leaving 15996 MiB, so the results equal
  // the table row for 8 CPUs.
  host.WriteFile("/proc/meminfo", MemInfo(15996 * 1024 + 1023));
  LogCapture logs;
  Result<Resources> got = GetResources(logs.Log(), host.Env());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->SystemMem, 799);
  EXPECT_EQ(got->KubeMem, 1863);
  EXPECT_EQ(got->SystemCPU, 26);
  EXPECT_EQ(got->KubeCPU, 62);
}

TEST(GetCPUCountTest, CountsEveryLowerCaseOccurrence) {
  FakeHost host;
  // The count is of substrings, not of lines or entries: one in the first line, one inside the
  // model name, none for the capitalised line and two in the doubled word make 4.
  host.WriteFile("/proc/cpuinfo",
                 "processor\t: 0\nmodel name\t: a processor of sorts\nProcessor\t: 1\n"
                 "processorprocessor\n");
  Result<std::int64_t> got = GetCPUCount(host.Env());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, 4);
}

struct MemCase {
  const char* name;
  std::string meminfo;
  std::int64_t want_mib;  // when want_error is empty
  std::string want_error;
};

class GetMemorySizeTest : public ::testing::TestWithParam<MemCase> {};

// An empty want_error selects the success branch; in the failing cases want_mib is a filler that
// is not compared.
TEST_P(GetMemorySizeTest, ScansTheFirstMemTotalLine) {
  FakeHost host;
  host.WriteFile("/proc/meminfo", GetParam().meminfo);
  Result<std::int64_t> got = GetMemorySize(host.Env());
  if (GetParam().want_error.empty()) {
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, GetParam().want_mib);
  } else {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), GetParam().want_error);
  }
}

// Sizes are whole MiB, rounded down: 1049599 kB is one short of 1025 * 1024, so it yields 1024.
// The first line with MemTotal decides the outcome, even if it is malformed and a later one is
// good. The unit is matched only as a prefix, so "kBytes" passes and "MB" does not.
INSTANTIATE_TEST_SUITE_P(
    Table, GetMemorySizeTest,
    ::testing::Values(
        MemCase{"OneGiB", MemInfo(1048576), 1024, ""},
        MemCase{"Truncates", MemInfo(1049599), 1024, ""},
        MemCase{"NotFirstLine", "MemFree: 1 kB\nMemTotal:\t2097152 kB\n", 2048, ""},
        MemCase{"NoTrailingNewline", "MemTotal: 3145728 kB", 3072, ""},
        MemCase{"TextAfterUnit", "MemTotal: 1048576 kBytes\n", 1024, ""},
        MemCase{"Signed", "MemTotal: +2048 kB\n", 2, ""},
        MemCase{"NoNumberEvenIfALaterLineHasOne", "MemTotal: kB\nMemTotal: 1048576 kB\n", 0,
                "expected integer"},
        MemCase{"NoBlankAfterColon", "MemTotal:1048576 kB\n", 0,
                "expected space in input to match format"},
        MemCase{"OtherUnit", "MemTotal: 1048576 MB\n", 0, "input does not match format"},
        MemCase{"NoUnit", "MemTotal: 1048576\n", 0, "unexpected EOF"},
        MemCase{"NoUnitBlank", "MemTotal: 12kB\n", 0, "expected space in input to match format"},
        MemCase{"EndsBeforeNumber", "MemTotal:\n", 0, "EOF"},
        MemCase{"EndsAfterSign", "MemTotal: -", 0, "EOF"},
        MemCase{"LongerWord", "MemTotalX: 1 kB\n", 0, "input does not match format"},
        MemCase{"Overflow", "MemTotal: 99999999999999999999 kB\n", 0,
                "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
        MemCase{"Missing", "MemFree: 1 kB\n memTotal: 5 kB\n", 0,
                "could not find MemTotal in /proc/meminfo"}),
    [](const ::testing::TestParamInfo<MemCase>& info) { return std::string(info.param.name); });

TEST(GetResourcesTest, FailuresNameTheNodesPaths) {
  FakeHost host;
  LogCapture logs;
  // Both files are absent here, so getting the cpuinfo error shows that this file is read first.
  // The same host then gains one file per step to move the failure further along.
  Result<Resources> no_cpuinfo = GetResources(logs.Log(), host.Env());
  ASSERT_FALSE(no_cpuinfo.ok());
  EXPECT_EQ(no_cpuinfo.error().Message(), "open /proc/cpuinfo: no such file or directory");

  host.WriteFile("/proc/cpuinfo", CPUInfo(2));
  Result<Resources> no_meminfo = GetResources(logs.Log(), host.Env());
  ASSERT_FALSE(no_meminfo.ok());
  EXPECT_EQ(no_meminfo.error().Message(), "open /proc/meminfo: no such file or directory");

  host.WriteFile("/proc/meminfo", "MemFree: 1 kB\n");
  Result<Resources> no_total = GetResources(logs.Log(), host.Env());
  ASSERT_FALSE(no_total.ok());
  // Compares with the error value rather than its text, so callers can tell this failure apart
  // from an unreadable file.
  EXPECT_TRUE(no_total.error().Is(errNoMemTotal));
  // Nothing was calculated.
  EXPECT_TRUE(logs.Lines().empty());
}

}  // namespace
}  // namespace vq::host
