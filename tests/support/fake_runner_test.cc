/*
 * Drives the runner with scripted rules and checks which rule answers, what is recorded, and that
 * failure depends on a reply having failure text, even empty text.
 */
#include "support/fake_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vq::testing {
namespace {

using ::testing::ElementsAre;

TEST(FakeRunner, AnswersByExactCommandThenProgramThenFallback) {
  FakeRunner runner;
  runner.On({"apt-get", {"update"}}, {Reply::Fail("busy\n"), Reply::Ok()})
      .OnProgram("apt-get", Reply::Fail("other\n"))
      .Otherwise([](const Command& cmd) { return Reply::Ok("from " + cmd.program); });

  // Three identical calls meet two replies: the index goes 0, 1, then 2, which is clamped to 1.
  EXPECT_EQ(runner.Execute({"apt-get", {"update"}}).Message(), "busy\n");
  EXPECT_TRUE(runner.Execute({"apt-get", {"update"}}).ok());
  EXPECT_TRUE(runner.Execute({"apt-get", {"update"}}).ok());  // the last reply repeats
  EXPECT_EQ(runner.Execute({"apt-get", {"install"}}).Message(), "other\n");
  Result<std::string> out = runner.ExecuteGetStdout({"dpkg", {"-l", "x"}});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "from dpkg");

  EXPECT_THAT(runner.Lines(), ElementsAre("apt-get update", "apt-get update", "apt-get update",
                                          "apt-get install", "dpkg -l x"));
  // Lines() leaves out which method ran a command, so this needs Calls().
  EXPECT_EQ(runner.Calls().back().via, Via::kExecuteGetStdout);
  EXPECT_EQ(runner.Count("apt-get"), 4u);
}

TEST(FakeRunner, FailureWithEmptyTextIsStillAFailure) {
  FakeRunner runner;
  // Fail() stores an empty string, not nullopt, so the runner still takes its failure branch.
  runner.On({"lslocks", {"-J"}}, Reply::Fail());
  Result<std::string> out = runner.ExecuteGetStdout({"lslocks", {"-J"}});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "");
}

}  // namespace
}  // namespace vq::testing
