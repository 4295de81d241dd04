#include "ctl/version.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_host.h"

namespace vq::ctl {
namespace {

using testing::Reply;

const host::Command kQuery{"dpkg-query",
                           {"--show", "--showformat=${db:Status-Abbrev}${Version}", "vq-node-adm"}};

TEST(Version, AsDpkgListsThePackage) {
  struct Case {
    const char* name;
    Reply reply;
    std::string want;
  };
  const Case cases[] = {
      {"installed", Reply::Ok("ii 0.1.0-1"), "vq-node-admctl 0.1.0\nvq-node-adm package 0.1.0-1\n"},
      {"removed, configuration kept", Reply::Ok("rc 0.1.0-1"),
       "vq-node-admctl 0.1.0\nvq-node-adm package: not installed\n"},
      {"never installed", Reply::Fail("dpkg-query: no packages found matching vq-node-adm\n"),
       "vq-node-admctl 0.1.0\nvq-node-adm package: not installed\n"},
      {"dpkg-query failing", Reply::Fail("dpkg-query: error: database locked\n"),
       "vq-node-admctl 0.1.0\nvq-node-adm package: unknown (dpkg-query: dpkg-query: error: "
       "database locked)\n"},
  };
  for (const Case& c : cases) {
    testing::FakeHost host;
    host.Runner().On(kQuery, c.reply);
    EXPECT_EQ(VersionText("0.1.0", InstalledVersion(host.Env(), "vq-node-adm")), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vq::ctl
