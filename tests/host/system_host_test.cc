#include "host/system_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace vq::host {
namespace {

TEST(NewUUID, RandomVersionFourInLowerCase) {
  const std::string first = NewUUID();
  // Version nibble 4; variant bits 10, so the 17th digit is 8, 9, a or b.
  EXPECT_THAT(first, ::testing::MatchesRegex(
                         "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_NE(NewUUID(), first);
}

}  // namespace
}  // namespace vq::host
