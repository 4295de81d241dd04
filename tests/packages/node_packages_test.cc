#include "packages/node_packages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apt_fixture.h"
#include "support/package_settings.h"

namespace vq::packages {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

class NodePackagesTest : public AptTest {
 protected:
  // Returns the last argument of each "apt-get install", in call order. This relies on the package
  // being the last argument; a call such as "apt-get install -f -y" would add "-y" to the list.
  std::vector<std::string> Installs() const {
    std::vector<std::string> out;
    for (const Command& cmd : runner_.Commands()) {
      if (cmd.program == "apt-get" && cmd.args[0] == "install") {
        out.push_back(cmd.args.back());
      }
    }
    return out;
  }
};

TEST_F(NodePackagesTest, InstallsTheThreeNodePackages) {
  InstallNodePackagesOpts opts{
      .ContainerdVersion = "1.7.22-1", .HaproxyVersion = "2.8.5-1", .KubeVersion = "1.31.2-1.1"};
  ASSERT_TRUE(InstallNodePackages(Log(), opts, testing::kDefaultPackageSettings, host_.Env()).ok());
  // A given version gets a trailing "*", so 2.8.5-1 is requested as "haproxy=2.8.5-1*".
  EXPECT_THAT(Installs(),
              ElementsAre("containerd.io=1.7.22-1*", "haproxy=2.8.5-1*", "kubelet=1.31.2-1.1*"));
}

TEST_F(NodePackagesTest, AddsTheVqPackagesAtTheirNewestVersions) {
  InstallNodePackagesOpts opts{.ContainerdVersion = "1",
                               .HaproxyVersion = "2",
                               .KubeVersion = "3",
                               .NeedUpdateVQPackages = true};
  ASSERT_TRUE(InstallNodePackages(Log(), opts, testing::kDefaultPackageSettings, host_.Env()).ok());
  // Without a version the argument is the bare name, with neither "=" nor "*", which leaves the
  // choice of version to apt.
  EXPECT_THAT(Installs(), ElementsAre("containerd.io=1*", "haproxy=2*", "kubelet=3*", "vq-node-adm",
                                      "vq-node-health"));
  std::vector<std::string> lines = logs_.Lines();
  // The log line keeps the "=" even though the version after it is empty, unlike the argument
  // given to apt.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info|install package|pkg=vq-node-adm="), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info|install package|pkg=vq-node-health="), 1);
}

TEST_F(NodePackagesTest, TakesAttemptsAndPauseFromTheSettings) {
  runner_.On({"apt-get",
              {"install", "-y", "--allow-downgrades", "-o", "Dpkg::Options::=--force-confdef", "-o",
               "Dpkg::Options::=--force-confold", "containerd.io=1*"}},
             Reply::Fail("E: broken\n"));
  config::PackageMgrConfig settings = testing::kDefaultPackageSettings;
  settings.InstallAttempts = 2;
  settings.InstallTimeoutSec = 10;
  Error err = InstallNodePackages(Log(), {.ContainerdVersion = "1"}, settings, host_.Env());
  EXPECT_EQ(err.Message(),
            "failed to install package containerd.io=1 after 2 attempts, last error E: broken\n");
  EXPECT_EQ(Pauses(), (std::vector<std::chrono::nanoseconds>{seconds(10), seconds(10)}));
}

TEST_F(NodePackagesTest, HoldNothing) {
  ASSERT_TRUE(HoldPackage(Log(), {}, host_.Env()).ok());
  // An empty list succeeds before anything is run, the lock check included.
  EXPECT_TRUE(runner_.Commands().empty());
  EXPECT_THAT(logs_.Lines(), ElementsAre("info|no packages provided"));
}

TEST_F(NodePackagesTest, HoldUsesFixedAttemptsAndPauses) {
  runner_.On({"lslocks", {"-J"}}, {LockedBy("/var/lib/dpkg/lock-frontend"), Reply::Ok("")});
  ASSERT_TRUE(HoldPackage(Log(), {"vq-node-adm", "vq-node-health"}, host_.Env()).ok());
  // Each package has its own lock check and its own command. The lock delays the first package by
  // one attempt, and the second starts with a fresh check.
  EXPECT_THAT(runner_.Lines(), ElementsAre("lslocks -J", "lslocks -J", "apt-mark hold vq-node-adm",
                                           "lslocks -J", "apt-mark hold vq-node-health"));
  EXPECT_EQ(Pauses(), std::vector<std::chrono::nanoseconds>{seconds(5)});
}

TEST_F(NodePackagesTest, HoldStopsAtTheFirstFailure) {
  runner_.On({"apt-mark", {"hold", "vq-node-adm"}}, Reply::Fail("E: no such package\n"));
  Error err = HoldPackage(Log(), {"vq-node-adm", "vq-node-health"}, host_.Env());
  EXPECT_EQ(err.Message(),
            "unable to hold package after 3 attempts, last error: E: no such package\n");
  EXPECT_EQ(runner_.Count("apt-mark"), 3u);
  EXPECT_THAT(runner_.Lines(), Not(Contains("apt-mark hold vq-node-health")));
}

}  // namespace
}  // namespace vq::packages
