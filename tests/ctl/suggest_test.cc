#include "ctl/suggest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::ctl {
namespace {

TEST(UnknownCommand, SuggestsTheNearestCommandOrListsThem) {
  const std::vector<std::string> commands = {"health", "reboot", "install", "history", "diff"};
  const std::pair<const char*, const char*> cases[] = {
      {"helth", "unknown command helth; did you mean health?"},
      {"hsitory", "unknown command hsitory; did you mean history?"},  // a swap
      {"instal", "unknown command instal; did you mean install?"},
      {"dif", "unknown command dif; did you mean diff?"},
      {"dog", "unknown command dog; the commands: health, reboot, install, history, diff"},
      {"frobnicate",
       "unknown command frobnicate; the commands: health, reboot, install, history, diff"},
  };
  for (const auto& [typed, line] : cases) {
    EXPECT_EQ(UnknownCommand(typed, commands), line);
  }
}

}  // namespace
}  // namespace vq::ctl
