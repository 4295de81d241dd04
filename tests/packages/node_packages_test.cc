#include "packages/node_packages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "apt_fixture.h"
#include "config/config.h"

namespace vq::packages {
namespace {

using ::testing::ElementsAre;

class NodePackagesTest : public AptTest {
 protected:
  void LoadConfig(const std::string& yaml) { ASSERT_TRUE(config::InitFromString(yaml).ok()); }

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
  LoadConfig("");
  InstallNodePackagesOpts opts{
      .ContainerdVersion = "1.7.22-1", .HaproxyVersion = "2.8.5-1", .KubeVersion = "1.31.2-1.1"};
  ASSERT_TRUE(InstallNodePackages(Log(), opts, host_.Env()).ok());
  EXPECT_THAT(Installs(),
              ElementsAre("containerd.io=1.7.22-1*", "haproxy=2.8.5-1*", "kubelet=1.31.2-1.1*"));
}

TEST_F(NodePackagesTest, AddsTheVqPackagesAtTheirNewestVersions) {
  LoadConfig("");
  InstallNodePackagesOpts opts{.ContainerdVersion = "1",
                               .HaproxyVersion = "2",
                               .KubeVersion = "3",
                               .NeedUpdateVQPackages = true};
  ASSERT_TRUE(InstallNodePackages(Log(), opts, host_.Env()).ok());
  EXPECT_THAT(Installs(), ElementsAre("containerd.io=1*", "haproxy=2*", "kubelet=3*", "vq-node-adm",
                                      "vq-node-health"));
  std::vector<std::string> lines = logs_.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info|install package|pkg=vq-node-adm="), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info|install package|pkg=vq-node-health="), 1);
}

TEST_F(NodePackagesTest, ReadsAttemptsAndPauseFromTheConfiguration) {
  LoadConfig("package_mgr:\n  install_attempts: 2\n  install_timeout_sec: 10\n");
  runner_.On({"apt-get", {"install", "-y", "--allow-downgrades", "containerd.io=1*"}},
             Reply::Fail("E: broken\n"));
  Error err = InstallNodePackages(Log(), {.ContainerdVersion = "1"}, host_.Env());
  EXPECT_EQ(err.Message(),
            "failed to install package containerd.io=1 after 2 attempts, last error E: broken\n");
  EXPECT_EQ(Pauses(), (std::vector<std::chrono::nanoseconds>{seconds(10), seconds(10)}));

  // Read anew at every call.
  LoadConfig("package_mgr:\n  install_attempts: 1\n");
  runner_.ClearCalls();
  host_.ClearPauses();
  err = InstallNodePackages(Log(), {.ContainerdVersion = "1"}, host_.Env());
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("after 1 attempts"));
  EXPECT_EQ(Pauses(), (std::vector<std::chrono::nanoseconds>{seconds(5)}));
}

// The configuration is process-wide: check its absence in a fresh process.
TEST(NodePackagesDeathTest, FailsWithoutAConfiguration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool refused = false;
        {
          vq::testing::FakeHost host;
          Error err = InstallNodePackages(log::Logger(), {}, host.Env());
          refused = err.Is(config::errGlobalConfig) && host.Runner().Commands().empty();
        }
        std::exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(NodePackagesTest, HoldNothing) {
  ASSERT_TRUE(HoldPackage(Log(), {}, host_.Env()).ok());
  EXPECT_TRUE(runner_.Commands().empty());
  EXPECT_THAT(logs_.Lines(), ElementsAre("info|no packages provided"));
}

TEST_F(NodePackagesTest, HoldUsesFixedAttemptsAndPauses) {
  runner_.On({"lslocks", {"-J"}}, {LockedBy("/var/lib/dpkg/lock-frontend"), Reply::Ok("")});
  ASSERT_TRUE(HoldPackage(Log(), {"vq-node-adm", "vq-node-health"}, host_.Env()).ok());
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
  EXPECT_EQ(runner_.Lines().back(), "apt-mark hold vq-node-adm");
}

}  // namespace
}  // namespace vq::packages
