#include "ctl/version.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_host.h"

namespace vq::ctl {
namespace {

constexpr const char* kOther =
    "Package: haproxy\nStatus: install ok installed\nVersion: 2.6.12-1\n\n";

TEST(Version, ReadsThePackageFromDpkgStatus) {
  struct Case {
    const char* name;
    std::string status;  // "" : no status file
    std::string want;
  };
  const Case cases[] = {
      {"installed",
       std::string(kOther) +
           "Package: vq-node-adm\nStatus: install ok installed\nPriority: optional\n"
           "Version: 0.1.0-1\nDescription: node-administration daemon\n continued\n",
       "vq-node-admctl 0.1.0\nvq-node-adm package 0.1.0-1\n"},
      {"removed, configuration kept",
       "Package: vq-node-adm\nStatus: deinstall ok config-files\nVersion: 0.1.0-1\n\n" +
           std::string(kOther),
       "vq-node-admctl 0.1.0\nvq-node-adm package: not installed\n"},
      {"never installed", kOther, "vq-node-admctl 0.1.0\nvq-node-adm package: not installed\n"},
      {"no dpkg", "",
       "vq-node-admctl 0.1.0\nvq-node-adm package: unknown (open /var/lib/dpkg/status: no such "
       "file or directory)\n"},
  };
  for (const Case& c : cases) {
    testing::FakeHost host;
    if (!c.status.empty()) {
      host.WriteFile(std::string(kDpkgStatusPath), c.status);
    }
    EXPECT_EQ(VersionText("0.1.0", InstalledVersion(host.Env(), "vq-node-adm")), c.want)
        << c.name;
  }
}

}  // namespace
}  // namespace vq::ctl
