#include "daemon/internal/running_tasks.h"

#include <gtest/gtest.h>

namespace vq::daemon {
namespace {

TEST(RunningTasks, AWaitingCallShowsAsSuchUntilItsTurn) {
  RunningTasks tasks;
  const tasks::TaskCall install{
      .serial = 1, .kind = "InstallNodeComponents", .task_id = "i-1", .peer = "", .client = ""};
  const tasks::TaskCall reboot{.serial = 2,
                               .kind = "RebootNode",
                               .task_id = "r-1",
                               .peer = "",
                               .client = "",
                               .waiting = true};
  tasks.Started(install);
  tasks.Started(reboot);
  EXPECT_EQ(tasks.Status(),
            "serving; 1 task running: InstallNodeComponents i-1; 1 waiting: RebootNode r-1");
  tasks.Ended(install, {.code = 0, .message = "done"});
  tasks.Admitted(reboot);
  EXPECT_EQ(tasks.Status(), "serving; 1 task running: RebootNode r-1");
  EXPECT_FALSE(tasks.Empty());
  tasks.Ended(reboot, {.code = 0, .message = "done"});
  EXPECT_TRUE(tasks.Empty());
}

}  // namespace
}  // namespace vq::daemon
