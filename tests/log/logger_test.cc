#include "log/logger.h"

#include <gtest/gtest.h>

namespace vq::log {
namespace {

TEST(LoggerTest, DefaultDiscards) {
  Logger log;
  log.Info("nothing", "k", 1);
  EXPECT_FALSE(log.Enabled(Level::kFatal));
}

}  // namespace
}  // namespace vq::log
