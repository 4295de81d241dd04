#include "host/system_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vq::host {
namespace {

TEST(NewUUID, RandomVersionFourInLowerCase) {
  // Many, so that a version or variant bit left to chance shows in one of them.
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = NewUUID();
    // Version nibble 4; variant bits 10, so the 17th digit is 8, 9, a or b.
    EXPECT_THAT(id, ::testing::MatchesRegex(
                        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace vq::host
