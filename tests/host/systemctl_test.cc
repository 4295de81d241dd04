#include "host/systemctl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_runner.h"
#include "support/log_capture.h"

namespace vq::host {
namespace {

using ::testing::ElementsAre;
using vq::testing::FakeRunner;
using vq::testing::LogCapture;
using vq::testing::Reply;

TEST(StartServices, ReloadsThenEnablesAndRestartsEachUnitInTurn) {
  FakeRunner runner;
  LogCapture logs;
  ASSERT_TRUE(StartServices(logs.Log(), runner).ok());
  EXPECT_THAT(runner.Lines(),
              ElementsAre("systemctl daemon-reload", "systemctl enable containerd.service",
                          "systemctl restart containerd.service",
                          "systemctl enable haproxy.service", "systemctl restart haproxy.service",
                          "systemctl enable kubelet.service", "systemctl restart kubelet.service"));
  EXPECT_THAT(logs.Lines(),
              ElementsAre("info|reload systemd configuration", "info|enable and restart services",
                          "info|enable service|svc=containerd.service",
                          "info|restart service|svc=containerd.service",
                          "info|enable service|svc=haproxy.service",
                          "info|restart service|svc=haproxy.service",
                          "info|enable service|svc=kubelet.service",
                          "info|restart service|svc=kubelet.service"));
}

struct FailureCase {
  std::string name;
  Command failing;
  std::vector<std::string> commands;  // every command issued, the failing one last
  std::string error;
  std::string error_line;  // the error-level log line, without fields
};

class StartServicesFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartServicesFailure, StopsAtTheFailingStep) {
  const FailureCase& c = GetParam();
  FakeRunner runner;
  runner.On(c.failing, Reply::Fail("systemctl said no\n"));
  LogCapture logs;
  Error err = StartServices(logs.Log(), runner);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), c.error);
  EXPECT_EQ(runner.Lines(), c.commands);
  ASSERT_FALSE(logs.Lines().empty());
  EXPECT_EQ(logs.Lines().back(), c.error_line);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StartServicesFailure,
    ::testing::Values(
        FailureCase{"Reload",
                    {"systemctl", {"daemon-reload"}},
                    {"systemctl daemon-reload"},
                    "failed to reload systemd configuration: systemctl said no\n",
                    "error|failed to reload systemd configuration"},
        FailureCase{"EnableHaproxy",
                    {"systemctl", {"enable", "haproxy.service"}},
                    {"systemctl daemon-reload", "systemctl enable containerd.service",
                     "systemctl restart containerd.service", "systemctl enable haproxy.service"},
                    "failed to enable haproxy.service: systemctl said no\n",
                    "error|failed to enable haproxy.service"},
        FailureCase{"RestartKubelet",
                    {"systemctl", {"restart", "kubelet.service"}},
                    {"systemctl daemon-reload", "systemctl enable containerd.service",
                     "systemctl restart containerd.service", "systemctl enable haproxy.service",
                     "systemctl restart haproxy.service", "systemctl enable kubelet.service",
                     "systemctl restart kubelet.service"},
                    "failed to restart kubelet.service: systemctl said no\n",
                    "error|failed to restart kubelet.service"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(StartServices, SilentSystemctlFailureLeavesNothingAfterTheColon) {
  FakeRunner runner;
  runner.OnProgram("systemctl", Reply::Fail(""));
  Error err = StartServices(log::Logger(), runner);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), "failed to reload systemd configuration: ");
}

TEST(RestartSingleService, ReloadsAndRestartsWithoutEnabling) {
  FakeRunner runner;
  LogCapture logs;
  ASSERT_TRUE(RestartKubelet(logs.Log(), runner).ok());
  ASSERT_TRUE(RestartRsyslog(logs.Log(), runner).ok());
  EXPECT_THAT(runner.Lines(),
              ElementsAre("systemctl daemon-reload", "systemctl restart kubelet.service",
                          "systemctl daemon-reload", "systemctl restart rsyslog.service"));
  EXPECT_THAT(
      logs.Lines(),
      ElementsAre("info|reload systemd configuration", "info|restart service|svc=kubelet.service",
                  "info|reload systemd configuration", "info|restart service|svc=rsyslog.service"));
}

TEST(RestartSingleService, Failures) {
  FakeRunner runner;
  runner.On({"systemctl", {"restart", "rsyslog.service"}}, Reply::Fail("no unit\n"));
  Error err = RestartRsyslog(log::Logger(), runner);
  EXPECT_EQ(err.Message(), "failed to restart rsyslog.service: no unit\n");

  FakeRunner reload_fails;
  reload_fails.On({"systemctl", {"daemon-reload"}}, Reply::Fail("bus\n"));
  err = RestartKubelet(log::Logger(), reload_fails);
  EXPECT_EQ(err.Message(), "failed to reload systemd configuration: bus\n");
  EXPECT_THAT(reload_fails.Lines(), ElementsAre("systemctl daemon-reload"));
}

}  // namespace
}  // namespace vq::host
