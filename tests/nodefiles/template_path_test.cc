/*
 * Checks the pure text functions that build template paths: cleaning, joining, adding the suffix
 * and taking the minor version out of a Kubernetes version. No file is touched, so the results
 * depend on the strings alone.
 */
#include "nodefiles/internal/template_path.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::nodefiles {
namespace {

TEST(TemplatePathTest, CleanPathResolvesLikeAPathOnDisk) {
  // A ".." removes the name before it; at the root it vanishes, and at the start of a relative
  // path it stays. In "abc/def/../../../ghi/jkl/../../../mno" the first three cancel abc and def
  // and leave one "..", the next three cancel ghi and jkl and leave a second, which gives
  // "../../mno". Three dots are an ordinary name.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"//srv//tpl//", "/srv/tpl"},
      {"/srv/tpl//1.31/x.gotpl", "/srv/tpl/1.31/x.gotpl"},
      {"a/./b/.", "a/b"},
      {"./", "."},
      {"a/../b", "b"},
      {"/a/b/..", "/a"},
      {"/../a", "/a"},
      {"../a", "../a"},
      {"a/b/../../..", ".."},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/srv/tpl/../other/1.31", "/srv/other/1.31"},
      {"...", "..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  }
}

TEST(TemplatePathTest, JoinedPathsCleanedOrAsTheyStand) {
  EXPECT_EQ(JoinCleaned({"/srv/tpl/", "1.31", "x.gotpl"}), "/srv/tpl/1.31/x.gotpl");
  EXPECT_EQ(JoinCleaned({"/srv/tpl/./", "1.31", "../x.gotpl"}), "/srv/tpl/x.gotpl");
  // An empty first part is skipped, so the result stays relative.
  EXPECT_EQ(JoinCleaned({"", "1.31", "x.gotpl"}), "1.31/x.gotpl");
  EXPECT_EQ(JoinCleaned({"", ""}), "");

  // The plain join puts a slash between parts whatever they hold: a trailing slash is doubled, and
  // an empty first part turns the path into an absolute one.
  EXPECT_EQ(JoinPlain({"/srv/tpl/", "1.31", "x.gotpl"}), "/srv/tpl//1.31/x.gotpl");
  EXPECT_EQ(JoinPlain({"/srv/tpl", "haproxy.cfg.gotpl"}), "/srv/tpl/haproxy.cfg.gotpl");
  EXPECT_EQ(JoinPlain({"", "1.31", "x.gotpl"}), "/1.31/x.gotpl");
}

TEST(TemplatePathTest, SuffixAddedOnlyWhenMissing) {
  EXPECT_EQ(WithTemplateSuffix("haproxy.cfg"), "haproxy.cfg.gotpl");
  EXPECT_EQ(WithTemplateSuffix("rsyslog.cfg.gotpl"), "rsyslog.cfg.gotpl");
  EXPECT_EQ(WithTemplateSuffix("a.gotpl.bak"), "a.gotpl.bak.gotpl");
  // The suffix includes its dot, so a bare "gotpl" does not count as having it.
  EXPECT_EQ(WithTemplateSuffix("gotpl"), "gotpl.gotpl");
}

TEST(TemplatePathTest, KubeMinorWrapsTheParserErrorWithoutABlankBeforeIt) {
  Result<std::string> minor = KubeMinor("v1.31.2");
  ASSERT_TRUE(minor.ok()) << minor.error().Message();
  EXPECT_EQ(*minor, "1.31");

  Result<std::string> bad = KubeMinor("1.x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(),
            "unable to parse kube version :kube version 1.x is invalid: minor part is not an "
            "integer number");
}

}  // namespace
}  // namespace vq::nodefiles
