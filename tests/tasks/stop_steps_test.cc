#include "tasks/stop_steps.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vq::tasks {
namespace {

TEST(StoppedAt, NamesTheStepFromTheStartOfTheAnswer) {
  struct Case {
    std::uint32_t code;
    std::string message;
    std::string_view want;
  };
  for (const Case& c : {
           Case{0, "Node components have been successfully installed", ""},
           Case{0, "failed to write node files: looks like a failure, is a success", ""},
           Case{1, "client cancelled request", "client_cancelled"},
           Case{1, "kubelet options is not set", "check_task"},
           Case{13, "failed to write kubelet config file", "write_kubelet_config"},
           Case{13, "failed to install node packages: failed to install package kubelet=1.31.2",
                "install_node_packages"},
           // The longer text of the install is not taken for the update's.
           Case{13, "failed to start systemd services: bus", "start_services"},
           Case{13, "failed to start services: bus", "restart_services"},
           Case{13, "failed to hold vq-node-adm: unable to hold package", "hold_own_package"},
           // A step's text must end where the cause begins.
           Case{13, "failed to write node files2", "unknown"},
           Case{13, "", "unknown"},
       }) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(StoppedAt(c.code, c.message), c.want);
  }
}

TEST(StoppedAt, EachStepTextIsNamedOnceInSnakeCase) {
  std::set<std::string_view> texts;
  for (const StopStep& step : kStopSteps) {
    EXPECT_TRUE(texts.insert(step.text).second) << step.text;
    ASSERT_FALSE(step.name.empty());
    for (const char ch : step.name) {
      EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << step.name;
    }
  }
}

}  // namespace
}  // namespace vq::tasks
