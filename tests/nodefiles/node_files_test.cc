/*
 * Runs the complete set of node file writers through its single entry point and checks how the
 * steps fit together. Directories come first, then the CA certificate, containerd, haproxy, the
 * kubelet config files and the kubelet unit; the first failure ends the run and earlier results
 * stay on disk. The tests also check that a template failure can be found inside the returned
 * error, and that parallel calls do not mix their files.
 */
#include "nodefiles/node_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "node_files_fixture.h"
#include "nodefiles/internal/containerd.h"

namespace vq::nodefiles {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;
using ::testing::StartsWith;

constexpr std::string_view kCA = "/etc/kubernetes/pki/ca.crt";
constexpr std::string_view kContainerd = "/etc/containerd/config.toml";
constexpr std::string_view kHaproxy = "/etc/haproxy/haproxy.cfg";
constexpr std::string_view kKubeletConfig = "/etc/kubernetes/kubelet-config.conf";
constexpr std::string_view kBootstrap = "/etc/kubernetes/kubelet-bootstrap.conf";
constexpr std::string_view kService = "/etc/systemd/system/kubelet.service";

class WriteNodeFilesTest : public NodeFilesTest {
 protected:
  Error Write(const WriteNodeFilesOpts& opts) {
    return WriteNodeFiles(logs_.Log(), host_.Env(), opts);
  }
};

TEST_F(WriteNodeFilesTest, WritesTheWholeSetInOrder) {
  for (std::string_view dir : {"/etc/kubernetes", "/etc/kubernetes/pki"}) {
    std::filesystem::create_directories(host_.Under(dir));
    // Two of the three directories exist with a mode that is too strict, while manifests is
    // missing. The run must correct the former and create the latter, ending with 0755 on all of
    // them.
    Chmod(dir, 0700);
  }
  WriteNodeFilesOpts opts = ValidOpts();
  opts.ContainerdMirrors = {{"docker.io", "https://d.mirror"}};
  ASSERT_TRUE(Write(opts).ok());

  // The exact list fixes the order of the steps. A mirror is set above, so the containerd hosts
  // line is part of it.
  EXPECT_THAT(
      logs_.Lines(),
      ElementsAre("info|ensure that required directories with valid "
                  "permissions exist",
                  "info|write root CA certificate file", "info|write containerd config file",
                  "info|write containerd hosts config file", "info|write haproxy config file",
                  "info|write kubelet config files", "info|nodegroup info|nodegroup_type=STANDARD",
                  "info|write kubelet systemd service file"));
  for (std::string_view dir :
       {"/etc/kubernetes", "/etc/kubernetes/pki", "/etc/kubernetes/manifests"}) {
    EXPECT_EQ(Mode(dir), 0755u) << dir;
  }
  // Listing a missing directory throws, so this checks that manifests exists as well as that it is
  // empty.
  EXPECT_THAT(List("/etc/kubernetes/manifests"), ElementsAre());
  EXPECT_EQ(Read(kCA), opts.RootCACert);
  EXPECT_EQ(Mode(kCA), 0644u);
  EXPECT_THAT(Read(kContainerd), Optional(StartsWith("containerd-config.toml\n")));
  EXPECT_THAT(Read("/etc/containerd/certs.d/docker.io/hosts.toml"),
              Optional(HasSubstr("Mirror=https://d.mirror")));
  EXPECT_THAT(Read(kHaproxy), Optional(StartsWith("haproxy.cfg\n")));
  EXPECT_THAT(Read(kKubeletConfig), Optional(StartsWith("kubelet-config.conf\n")));
  EXPECT_THAT(Read(kBootstrap), Optional(StartsWith("kubelet-bootstrap.conf\n")));
  EXPECT_THAT(Read(kService), Optional(StartsWith("kubelet.service\n")));
  EXPECT_FALSE(Exists("/etc/rsyslog.d/to-masters.conf")) << "not part of the set";
}

// Each failure stops the set at its step: what came before stays written, what
// comes after is not touched. kubelet-config.conf exists beforehand with "old".
TEST_F(WriteNodeFilesTest, StopsAtTheFirstFailingStep) {
  // kOld means that the file still holds the text put there before the run, kWritten that the run
  // created or replaced it, and kAbsent that nothing lies at the path.
  enum State { kAbsent, kOld, kWritten };
  const std::string tpl = TemplatesDir();
  const struct {
    const char* name;
    // Runs after the tree and the options are ready and may spoil either one; this is the only
    // difference between the rounds.
    std::function<void(const testing::FakeHost&, WriteNodeFilesOpts&)> setup;
    std::string error_start;
    std::vector<std::pair<std::string_view, State>> files;
  } cases[] = {
      {"kubernetes dir is a file",
       [](const testing::FakeHost& host, WriteNodeFilesOpts&) {
         // The directory already holds the old kubelet config, so it has to go before a plain file
         // can take its name. That is also why this case does not list kubelet-config.conf.
         std::filesystem::remove_all(host.Under("/etc/kubernetes"));
         host.WriteFile("/etc/kubernetes", "not a dir");
       },
       "error checking required directories: unable to set -rwxr-xr-x permissions on "
       "/etc/kubernetes/pki: ",
       {{kCA, kAbsent}, {kContainerd, kAbsent}, {kHaproxy, kAbsent}}},
      {"CA with another common name",
       [](const testing::FakeHost&, WriteNodeFilesOpts& o) {
         // Differs from the accepted name only in the capital K, so the comparison of the common
         // name is case-sensitive. The check comes before the write, hence no certificate file.
         o.RootCACert = testing::SelfSignedCertPEM("Kubernetes");
       },
       "error writing root CA certificate: got invalid CN for /etc/kubernetes/pki/ca.crt: "
       "wanted kubernetes but got Kubernetes",
       {{kCA, kAbsent}, {kContainerd, kAbsent}, {kHaproxy, kAbsent}, {kKubeletConfig, kOld}}},
      {"empty CA",
       [](const testing::FakeHost&, WriteNodeFilesOpts& o) { o.RootCACert.clear(); },
       "error writing root CA certificate: error checking cert: unable to decode provided "
       "certificate",
       {{kCA, kAbsent}, {kContainerd, kAbsent}, {kHaproxy, kAbsent}, {kKubeletConfig, kOld}}},
      {"unparsable version",
       [](const testing::FakeHost&, WriteNodeFilesOpts& o) { o.KubeVersion = "1.x"; },
       "unable to parse kube version :kube version 1.x is invalid: minor part is not an integer "
       "number",
       {{"/etc/kubernetes/manifests", kWritten},
        {kCA, kWritten},
        {kContainerd, kAbsent},
        {kHaproxy, kAbsent},
        {kKubeletConfig, kOld}}},
      {"node group type out of range",
       [](const testing::FakeHost&, WriteNodeFilesOpts& o) {
         // The version is valid here, so the run gets past parsing and stops at the template
         // choice, after the CA certificate has been written.
         o.NodegroupType = static_cast<nodegroups::NodegroupType>(5);
       },
       "failed to select containerd config template",
       {{kCA, kWritten}, {kContainerd, kAbsent}, {kHaproxy, kAbsent}, {kKubeletConfig, kOld}}},
      {"missing haproxy template",
       [](const testing::FakeHost&, WriteNodeFilesOpts& o) {
         // The lambda captures nothing, so it finds the template through the options it is given.
         std::filesystem::remove(o.TemplatesDir + "/haproxy.cfg.gotpl");
       },
       "failed to write haproxy config: open " + tpl + "/haproxy.cfg.gotpl: ",
       {{kContainerd, kWritten}, {kHaproxy, kAbsent}, {kKubeletConfig, kOld}}},
      {"missing kubelet config template",
       [](const testing::FakeHost&, WriteNodeFilesOpts& o) {
         // Containerd's templates of the same version stay in place, so the run gets through
         // containerd and haproxy before it fails.
         std::filesystem::remove(o.TemplatesDir + "/1.31/kubelet-config.conf.gotpl");
       },
       "failed to write kubelet config: open " + tpl + "/1.31/kubelet-config.conf.gotpl: ",
       {{kContainerd, kWritten},
        {kHaproxy, kWritten},
        {kKubeletConfig, kOld},
        {kBootstrap, kAbsent},
        {kService, kAbsent}}},
      {"missing kubelet unit template",
       [](const testing::FakeHost&, WriteNodeFilesOpts& o) {
         // The last step fails here: both kubelet config files must remain although the unit that
         // uses them is missing.
         std::filesystem::remove(o.TemplatesDir + "/1.31/kubelet.service.gotpl");
       },
       "failed to write kubelet service: open " + tpl + "/1.31/kubelet.service.gotpl: ",
       {{kKubeletConfig, kWritten}, {kBootstrap, kWritten}, {kService, kAbsent}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(host_.Under("/etc"));
    // Some cases delete templates, so the template tree is rebuilt along with /etc; otherwise a
    // later case would stop at an earlier case's missing file.
    std::filesystem::remove_all(TemplatesDir());
    SetUpTree();
    host_.WriteFile(kKubeletConfig, "old");
    WriteNodeFilesOpts opts = ValidOpts();
    c.setup(host_, opts);

    Error err = Write(opts);
    EXPECT_THAT(err.Message(), StartsWith(c.error_start));
    for (const auto& [path, state] : c.files) {
      SCOPED_TRACE(path);
      switch (state) {
        case kAbsent:
          EXPECT_FALSE(Exists(path));
          break;
        case kOld:
          EXPECT_EQ(Read(path), "old");
          break;
        case kWritten:
          EXPECT_TRUE(Exists(path));
          // Needed because kubelet-config.conf exists before the run, so existence alone would not
          // prove a write.
          EXPECT_NE(Read(path), "old");
          break;
      }
    }
  }
}

// The failing template reaches the caller as data through each writer's own
// wrapping: containerd's joined error, the kubelet's wrapped one.
TEST_F(WriteNodeFilesTest, ErrorsCarryTheFailingTemplate) {
  // The first template parses but fails during execution, as its data has no field Nope; the
  // second has an if without a condition and fails at parsing. Both kinds must report the path and
  // the line, counted from 1.
  const struct {
    std::string path;
    const char* text;
    int line;
  } cases[] = {
      {Template("1.31", "containerd-config.toml.gotpl"), "a\n{{.Nope}}\n", 2},
      {Template("1.31", "kubelet.service.gotpl"), "a\nb\n{{ if }}\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Restores the template that the previous round overwrote, which would otherwise fail first
    // and hide the one under test.
    SetUpTree();
    WriteTemplate(c.path, c.text);
    Error err = Write(ValidOpts());
    ASSERT_FALSE(err.ok());
    std::optional<TemplateFailure> at = FindTemplateFailure(err);
    ASSERT_TRUE(at.has_value()) << err.Message();
    EXPECT_EQ(at->path, c.path);
    EXPECT_EQ(at->line, c.line);
  }
  WriteNodeFilesOpts bad_ca = ValidOpts();
  // An error that has nothing to do with a template must give no location, rather than an empty
  // one.
  bad_ca.RootCACert.clear();
  EXPECT_FALSE(FindTemplateFailure(Write(bad_ca)).has_value());
}

TEST_F(WriteNodeFilesTest, MissingKubeletTemplateIsLoggedWithItsPath) {
  std::filesystem::remove(Template("1.31", "kubelet-config.conf.gotpl"));
  ASSERT_FALSE(Write(ValidOpts()).ok());
  EXPECT_THAT(logs_.Lines(),
              ::testing::Contains(StartsWith("error|failed to parse template " +
                                             Template("1.31", "kubelet-config.conf.gotpl") + "|")));
}

// Two threads write different sets to the same node. Whole calls must not interleave: whichever
// call finishes last, all the files have to come from it.
TEST_F(WriteNodeFilesTest, ConcurrentCallsLeaveOneWholeSet) {
  // Puts the tag into a value of each file that is checked below, so a file left by the other
  // caller can be recognised.
  auto opts_for = [this](const std::string& tag) {
    WriteNodeFilesOpts opts = ValidOpts();
    opts.KubeMasterIPs = {"master-" + tag};
    opts.KubeletBootstrapToken = "token-" + tag;
    opts.NodeUUID = "node-" + tag;
    opts.Region = "region-" + tag;
    opts.ContainerdMirrors = {{"registry-" + tag, "mirror-" + tag}};
    return opts;
  };
  // Both option sets are complete before the threads start and are only read afterwards, so the
  // threads share no mutable options.
  const WriteNodeFilesOpts a = opts_for("a");
  const WriteNodeFilesOpts b = opts_for("b");
  // Sized in advance so that each thread assigns to its own element and neither needs a lock. The
  // elements are read only after both joins.
  std::vector<Error> errors(2);
  std::thread ta([&] {
    // Several rounds give the two callers more chances to overlap than a single call would.
    for (int i = 0; i < 3; ++i) {
      if (Error err = Write(a); !err.ok()) {
        errors[0] = err;
      }
    }
  });
  std::thread tb([&] {
    for (int i = 0; i < 3; ++i) {
      if (Error err = Write(b); !err.ok()) {
        errors[1] = err;
      }
    }
  });
  ta.join();
  tb.join();
  EXPECT_TRUE(errors[0].ok()) << errors[0].Message();
  EXPECT_TRUE(errors[1].ok()) << errors[1].Message();

  // It is not known in advance which caller comes last, so the haproxy file decides and the other
  // files must agree with it. If one set's haproxy file met the other's kubelet files, a check
  // below would fail.
  const std::string tag = Read(kHaproxy)->find("master-a") != std::string::npos ? "a" : "b";
  EXPECT_THAT(Read(kHaproxy), Optional(HasSubstr("server master-" + tag + "\n")));
  EXPECT_THAT(Read(kContainerd), Optional(HasSubstr("registry-" + tag + "=mirror-" + tag)));
  // Exactly one registry may remain: each call clears what the other left in certs.d, and
  // interleaved calls could leave both or neither.
  EXPECT_THAT(List(kRegistryDirs), ElementsAre("registry-" + tag));
  EXPECT_THAT(Read(kKubeletConfig), Optional(HasSubstr("NodeID=node-" + tag)));
  EXPECT_THAT(Read(kBootstrap), Optional(HasSubstr("KubeletBootstrapToken=token-" + tag)));
  EXPECT_THAT(Read(kService), Optional(HasSubstr("Region=region-" + tag)));
}

}  // namespace
}  // namespace vq::nodefiles
