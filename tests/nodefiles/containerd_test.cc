/*
 * Runs the containerd config writer against a fake node and checks the files, log lines and errors
 * it leaves behind. The fixture's templates print the data they receive, so the text of a written
 * file shows both which template was chosen and what was passed to it. Together the tests pin the
 * order of the steps: version parsing, template selection, the main file, then the hosts files of
 * the mirrors, where a failure stops what follows. Tests that loop and compare logs take a fresh
 * capture per round, because the fixture's capture keeps its lines for the whole test.
 */
#include "nodefiles/internal/containerd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node_files_fixture.h"

namespace vq::nodefiles {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr std::string_view kConfig = "/etc/containerd/config.toml";

class ContainerdTest : public NodeFilesTest {
 protected:
  Error Write(const WriteNodeFilesOpts& opts) {
    return WriteContainerdConfig(logs_.Log(), host_.Env(), opts);
  }
  // Gives a path as the node sees it, such as /etc/containerd/certs.d/docker.io/hosts.toml; the
  // fake host's helpers map it below the fake root.
  std::string HostsFile(std::string_view registry) const {
    return std::string(kRegistryDirs) + "/" + std::string(registry) + "/hosts.toml";
  }
};

// The GPU template needs both conditions at once: a GPU or DEDICATED_GPU type and the plugin flag.
// Either one alone gives the plain template, which is why every type appears with both flag
// values.
TEST_F(ContainerdTest, TemplateChosenByNodegroupTypeAndPlugin) {
  const struct {
    int type;
    bool plugin;
    const char* want;  // first line of the rendered file
  } cases[] = {
      {nodegroups::STANDARD, false, "containerd-config.toml"},
      {nodegroups::STANDARD, true, "containerd-config.toml"},
      {nodegroups::GPU, false, "containerd-config.toml"},
      {nodegroups::GPU, true, "containerd-config-gpu.toml"},
      {nodegroups::SGX, false, "containerd-config.toml"},
      {nodegroups::SGX, true, "containerd-config.toml"},
      {nodegroups::DEDICATED, false, "containerd-config.toml"},
      {nodegroups::DEDICATED, true, "containerd-config.toml"},
      {nodegroups::DEDICATED_GPU, false, "containerd-config.toml"},
      {nodegroups::DEDICATED_GPU, true, "containerd-config-gpu.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " plugin " << c.plugin);
    WriteNodeFilesOpts opts = ValidOpts();
    opts.NodegroupType = static_cast<nodegroups::NodegroupType>(c.type);
    opts.InstallNvidiaDevicePlugin = c.plugin;
    // The rounds share one fake node, so this must stop the test: after a failed write the file of
    // the previous round would be read instead.
    ASSERT_TRUE(Write(opts).ok());
    std::optional<std::string> text = Read(kConfig);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->substr(0, text->find('\n')), c.want);
  }
}

// Unlike the kubelet writers, which treat an unknown type as STANDARD, this writer refuses it. The
// plugin flag and a mirror are set so that a GPU choice or a hosts file would show if the writer
// carried on.
TEST_F(ContainerdTest, NodegroupTypeOutsideTheEnumerationWritesNothing) {
  for (int type : {5, 7, -1}) {
    SCOPED_TRACE(type);
    testing::LogCapture logs;
    WriteNodeFilesOpts opts = ValidOpts();
    opts.NodegroupType = static_cast<nodegroups::NodegroupType>(type);
    opts.InstallNvidiaDevicePlugin = true;
    opts.ContainerdMirrors = {{"docker.io", "https://mirror"}};
    Error err = WriteContainerdConfig(logs.Log(), host_.Env(), opts);
    EXPECT_TRUE(err.Is(ErrSelectingTemplate));
    EXPECT_EQ(err.Message(), "failed to select containerd config template");
    // A captured line is the level and the message, followed by key=value fields, all joined with
    // a bar. This error has no cause, so there is no error field.
    EXPECT_THAT(logs.Lines(), ElementsAre("error|failed to select containerd config template"));
    EXPECT_FALSE(Exists(kConfig));
    EXPECT_FALSE(Exists(kRegistryDirs));
  }
}

TEST_F(ContainerdTest, MainDataCarriesMirrorsInByteOrder) {
  WriteNodeFilesOpts opts = ValidOpts();
  // Given in reverse on purpose: quay.io comes first here but docker.io must be rendered first, as
  // 'd' sorts before 'q'.
  opts.ContainerdMirrors = {{"quay.io", "https://q.mirror"}, {"docker.io", "https://d.mirror"}};
  ASSERT_TRUE(Write(opts).ok());
  EXPECT_EQ(Read(kConfig),
            "containerd-config.toml\n"
            "Mirrors=docker.io=https://d.mirror;quay.io=https://q.mirror;\n"
            "RegistryDirsNeeded=true\n"
            "RegistryDirs=/etc/containerd/certs.d\n");
}

// Registry host files exist from 1.31 on; below it certs.d is left alone.
TEST_F(ContainerdTest, RegistryDirsFollowTheVersion) {
  // The major part outweighs the minor one: 2.0 needs the directories although its minor part, 0,
  // is below 31. A leading v and a patch part make no difference.
  const struct {
    const char* version;
    bool needed;
  } cases[] = {
      {"v1.30.9", false}, {"1.30", false}, {"1.31", true}, {"v1.31.0", true}, {"2.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Every round starts with old.registry as the sole entry, so its survival or removal tells
    // whether certs.d was touched in this round.
    std::filesystem::remove_all(host_.Under(kRegistryDirs));
    host_.WriteFile(HostsFile("old.registry"), "old");
    // The fixture lays down templates for 1.30 and 1.31 only; the 2.0 case would otherwise fail
    // for lack of its template directory.
    WriteTemplates("2.0");
    WriteNodeFilesOpts opts = ValidOpts();
    opts.KubeVersion = c.version;
    opts.ContainerdMirrors = {{"docker.io", "https://d.mirror"}};
    ASSERT_TRUE(Write(opts).ok());
    EXPECT_THAT(*Read(kConfig), ::testing::HasSubstr(std::string("RegistryDirsNeeded=") +
                                                     (c.needed ? "true" : "false")));
    if (c.needed) {
      // When the directories are needed the stale registry is removed as well as the new one
      // added; List would show both if old entries were merely kept.
      EXPECT_THAT(List(kRegistryDirs), ElementsAre("docker.io"));
    } else {
      EXPECT_THAT(List(kRegistryDirs), ElementsAre("old.registry"));
    }
  }
}

TEST_F(ContainerdTest, CertsDirHoldsExactlyTheRequestedRegistries) {
  // Three kinds of leftovers must go: a registry directory with a file in it, a plain file, and a
  // directory that is not empty because of a nested one.
  host_.WriteFile(HostsFile("gone.io"), "old");
  host_.WriteFile(std::string(kRegistryDirs) + "/stray-file", "old");
  std::filesystem::create_directories(host_.Under("/etc/containerd/certs.d/empty-dir/sub"));
  WriteNodeFilesOpts opts = ValidOpts();
  // A registry may carry a port; the colon stays in the directory name unchanged.
  opts.ContainerdMirrors = {{"docker.io", "https://d.mirror"},
                            {"registry-a:5000", "http://10.0.0.9:5000"}};
  ASSERT_TRUE(Write(opts).ok());

  EXPECT_THAT(List(kRegistryDirs), ElementsAre("docker.io", "registry-a:5000"));
  EXPECT_EQ(Read(HostsFile("docker.io")),
            "containerd-hosts.toml\nRegistry=docker.io\nMirror=https://d.mirror\n");
  EXPECT_EQ(Read(HostsFile("registry-a:5000")),
            "containerd-hosts.toml\nRegistry=registry-a:5000\nMirror=http://10.0.0.9:5000\n");
  EXPECT_EQ(Mode("/etc/containerd/certs.d/docker.io"), 0755u);
  EXPECT_EQ(Mode(HostsFile("docker.io")), 0644u);
  EXPECT_THAT(logs_.Lines(), Contains("info|write containerd hosts config file"));
}

TEST_F(ContainerdTest, NoMirrorsEmptiesCertsDirAndStillWritesTheMainFile) {
  host_.WriteFile(HostsFile("gone.io"), "old");
  ASSERT_TRUE(Write(ValidOpts()).ok());
  // The directory itself must survive the clean-up: listing a missing directory throws, so an
  // empty list proves that it exists.
  EXPECT_THAT(List(kRegistryDirs), ElementsAre());
  EXPECT_THAT(*Read(kConfig), ::testing::HasSubstr("Mirrors=\n"));

  // Without certs.d and without mirrors nothing is created.
  std::filesystem::remove_all(host_.Under(kRegistryDirs));
  ASSERT_TRUE(Write(ValidOpts()).ok());
  EXPECT_FALSE(Exists(kRegistryDirs));
}

TEST_F(ContainerdTest, RegistryNamesThatAreNotOneDirectoryAreRefused) {
  // A registry name becomes one path component below certs.d, so empty names, dot names, slashes
  // and NUL bytes are refused. The last name is built with an explicit length of 3, since
  // construction from the literal alone would stop at the NUL and yield the valid name "a".
  for (const std::string& registry :
       {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
        std::string("../x"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(registry);
    testing::LogCapture logs;
    std::filesystem::remove_all(host_.Under(kRegistryDirs));
    WriteNodeFilesOpts opts = ValidOpts();
    opts.ContainerdMirrors = {{registry, "https://bad.mirror"}};
    Error err = WriteContainerdConfig(logs.Log(), host_.Env(), opts);
    ASSERT_FALSE(err.ok());
    // Two layers wrap the cause: the outer one names the hosts step, the inner one names the
    // mirror by its URL, not by its registry.
    EXPECT_THAT(err.Message(), StartsWith("failed to write hosts config: failed to write hosts "
                                          "for mirror https://bad.mirror: invalid registry name"));
    EXPECT_THAT(logs.Lines(),
                Contains(StartsWith("error|failed to write hosts for mirror https://bad.mirror|"
                                    "error=invalid registry name")));
    EXPECT_TRUE(Exists(kConfig)) << "the main file is written first";
    // certs.d was removed above and must still be absent, so the name is checked before any
    // directory is made for it.
    EXPECT_THAT(List("/etc/containerd"), ElementsAre("config.toml"));
    // These are the places where "../x" and ".." would land if they were joined to certs.d.
    EXPECT_FALSE(Exists("/etc/containerd/x"));
    EXPECT_FALSE(Exists("/etc/containerd/hosts.toml"));
  }
}

TEST_F(ContainerdTest, HostFileFailureNamesTheMirror) {
  // Templates are read from a real path outside the fake root, so the error text holds this path
  // exactly as built here.
  const std::string path = Template("1.31", "containerd-hosts.toml.gotpl");
  std::filesystem::remove(path);
  WriteNodeFilesOpts opts = ValidOpts();
  opts.ContainerdMirrors = {{"docker.io", "https://d.mirror"}};
  Error err = Write(opts);
  const std::string cause = "open " + path + ": no such file or directory";
  EXPECT_EQ(
      err.Message(),
      "failed to write hosts config: failed to write hosts for mirror https://d.mirror: " + cause);
  // The failure is logged where the template is read and again with the mirror; the outermost
  // "failed to write hosts config" appears only in the returned error.
  EXPECT_THAT(
      logs_.Lines(),
      ElementsAre("info|write containerd hosts config file",
                  "error|failed to parse template " + path + "|error=" + cause,
                  "error|failed to write hosts for mirror https://d.mirror|error=" + cause));
  EXPECT_TRUE(Exists(kConfig));
  // The registry's directory is made before its template is rendered, so a failed render leaves it
  // behind empty.
  EXPECT_THAT(List("/etc/containerd/certs.d/docker.io"), ElementsAre());
}

TEST_F(ContainerdTest, MainFileFailureMatchesBothErrors) {
  // Without the parent directory the main file cannot be created, and the writer does not make
  // that directory itself.
  std::filesystem::remove_all(host_.Under("/etc/containerd"));
  WriteNodeFilesOpts opts = ValidOpts();
  opts.ContainerdMirrors = {{"docker.io", "https://d.mirror"}};
  Error err = Write(opts);
  ASSERT_FALSE(err.ok());
  // The returned error answers to two identities, the writer's own sentinel and the underlying
  // cause, so a caller can test for either.
  EXPECT_TRUE(err.Is(ErrWritingContainerdConfig));
  EXPECT_THAT(err.Message(), StartsWith("failed to write containerd config: "));
  const Error inner = err.Cause();
  ASSERT_FALSE(inner.ok());
  EXPECT_TRUE(err.Is(inner));
  EXPECT_EQ(err.Message(), "failed to write containerd config: " + inner.Message());
  EXPECT_THAT(
      logs_.Lines(),
      ElementsAre("error|failed to write file /etc/containerd/config.toml|error=" + inner.Message(),
                  "error|failed to write containerd config|error=" + inner.Message()));
  EXPECT_FALSE(Exists("/etc/containerd")) << "host files are not attempted";
}

TEST_F(ContainerdTest, UnparsableVersionStopsBeforeAnything) {
  WriteNodeFilesOpts opts = ValidOpts();
  // Only a lower-case v is accepted as a prefix, so "V1" is taken as the major part and is not a
  // number. The type below is invalid too; getting the version error shows that parsing comes
  // before template selection.
  opts.KubeVersion = "V1.31";
  opts.NodegroupType = static_cast<nodegroups::NodegroupType>(5);
  Error err = Write(opts);
  EXPECT_EQ(err.Message(),
            "unable to parse kube version :kube version V1.31 is invalid: major part is not an "
            "integer number");
  EXPECT_FALSE(Exists(kConfig));
  EXPECT_THAT(logs_.Lines(), ElementsAre());
}

// Both containerd template paths are cleaned, so a trailing slash of the template
// directory does not show in the log.
TEST_F(ContainerdTest, TemplatePathsInTheLogAreCleaned) {
  for (std::string_view name : {"containerd-config.toml.gotpl", "containerd-hosts.toml.gotpl"}) {
    SCOPED_TRACE(name);
    testing::LogCapture logs;
    // Puts back the template that the previous round removed, so that exactly one is missing each
    // time.
    WriteTemplates("1.31");
    std::filesystem::remove(Template("1.31", name));
    WriteNodeFilesOpts opts = ValidOpts();
    // A plain join would give a double slash before 1.31; the expected log path has a single one.
    opts.TemplatesDir = TemplatesDir() + "/";
    opts.ContainerdMirrors = {{"docker.io", "https://d.mirror"}};
    ASSERT_FALSE(WriteContainerdConfig(logs.Log(), host_.Env(), opts).ok());
    EXPECT_THAT(logs.Lines(), Contains(StartsWith("error|failed to parse template " +
                                                  Template("1.31", name) + "|")));
  }
}

}  // namespace
}  // namespace vq::nodefiles
