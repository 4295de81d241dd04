/*
 * Checks how HostEnv turns the paths of a node into paths below a chosen root directory, and names
 * of process files into paths below a separate proc directory. The other members of the
 * environment are left empty, since neither lookup needs them.
 */
#include "host/host_env.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/fake_runner.h"

namespace vq::host {
namespace {

// Only the paths matter here.
HostEnv PathsOnly(CommandRunner& runner, std::string root, std::string proc) {
  return HostEnv{.runner = runner,
                 .root = std::move(root),
                 .proc = std::move(proc),
                 .pause = {},
                 .jitter = {},
                 .clock = {},
                 .monotonic = {},
                 .uuid = {},
                 .service_manager = {}};
}

struct UnderCase {
  std::string root;
  std::string path;
  std::string want;
};

TEST(HostEnv, UnderPlacesAbsolutePathsInsideTheRoot) {
  vq::testing::FakeRunner runner;
  // Root and path are joined by exactly one slash, however many the two bring along, and a
  // relative path also lands below the root. The path "/" gives the root with a slash at its end.
  for (const UnderCase& c : {
           UnderCase{"/", "/var/run/unattended-upgrades.pid", "/var/run/unattended-upgrades.pid"},
           UnderCase{"/tmp/r", "/etc/kubernetes/pki/ca.crt", "/tmp/r/etc/kubernetes/pki/ca.crt"},
           UnderCase{"/tmp/r/", "/etc/x", "/tmp/r/etc/x"},
           UnderCase{"/tmp/r", "//etc/x", "/tmp/r/etc/x"},
           UnderCase{"/tmp/r", "etc/x", "/tmp/r/etc/x"},
           UnderCase{"/tmp/r", "/", "/tmp/r/"},
       }) {
    const HostEnv env = PathsOnly(runner, c.root, "/proc");
    EXPECT_EQ(env.Under(c.path), c.want) << c.root << " + " << c.path;
  }
}

TEST(HostEnv, ProcNamesAFileOfTheProcessFileSystem) {
  vq::testing::FakeRunner runner;
  const HostEnv real = PathsOnly(runner, "/", "/proc");
  EXPECT_EQ(real.Proc("meminfo"), "/proc/meminfo");
  // The proc directory stands alone: the result is /tmp/p/cpuinfo, with nothing of the root /tmp/r
  // in it.
  const HostEnv fake = PathsOnly(runner, "/tmp/r", "/tmp/p");
  EXPECT_EQ(fake.Proc("cpuinfo"), "/tmp/p/cpuinfo");
}

}  // namespace
}  // namespace vq::host
