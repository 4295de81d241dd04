#include "util/error.h"

#include <gtest/gtest.h>

#include "util/result.h"

namespace vq {
namespace {

const Error errFixed = Error::New("fixed failure");

TEST(ErrorTest, EmptyMeansNoError) {
  Error err;
  EXPECT_FALSE(err);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(err.Message(), "");
  EXPECT_FALSE(Error::Wrap("context", err)) << "wrapping nothing stays nothing";
}

TEST(ErrorTest, WrapRendersContextColonBlankCause) {
  Error inner = Error::Wrap("middle", errFixed);
  Error outer = Error::Wrap("outer", inner);
  EXPECT_EQ(outer.Message(), "outer: middle: fixed failure");
  EXPECT_TRUE(outer.Is(errFixed));
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_EQ(outer.Cause().Message(), "middle: fixed failure");
}

TEST(ErrorTest, IdentityNotText) {
  Error lookalike = Error::New("fixed failure");
  EXPECT_FALSE(lookalike.Is(errFixed));
  EXPECT_TRUE(Error(errFixed).Is(errFixed)) << "copies keep the identity";
  Error custom = Error::WrapText("unable to parse kube version :fixed failure", errFixed);
  EXPECT_TRUE(custom.Is(errFixed));
  EXPECT_EQ(custom.Message(), "unable to parse kube version :fixed failure");
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = errFixed;
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Is(errFixed));
}

}  // namespace
}  // namespace vq
