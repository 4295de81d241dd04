/*
 * Checks the two kubelet writers, one for the config and bootstrap files and one for the systemd
 * unit, along with the helpers that prepare their data. Options pass through small conversions,
 * such as lower-casing, base64 and the joining of feature gates, before a versioned template
 * prints them, so the helpers are tested alone and again through the written files. The config
 * writer handles its two files in a fixed order, config first, and does not undo the first when
 * the second fails. It also logs the node group type, while the unit writer logs only failures.
 */
#include "nodefiles/internal/kubelet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node_files_fixture.h"
#include "nodefiles/internal/unicode_lower.h"
#include "nodefiles/node_files.h"

namespace vq::nodefiles {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kConfig = "/etc/kubernetes/kubelet-config.conf";
constexpr std::string_view kBootstrap = "/etc/kubernetes/kubelet-bootstrap.conf";
constexpr std::string_view kService = "/etc/systemd/system/kubelet.service";

class KubeletTest : public NodeFilesTest {
 protected:
  // The fixture's tree has no /etc/kubernetes. The base constructor has already run here, so host_
  // is ready for use.
  KubeletTest() { std::filesystem::create_directories(host_.Under("/etc/kubernetes")); }

  Error WriteConfig(const WriteNodeFilesOpts& opts) {
    return WriteKubeletConfig(logs_.Log(), host_.Env(), opts);
  }
  Error WriteService(const WriteNodeFilesOpts& opts) {
    return WriteKubeletService(logs_.Log(), host_.Env(), opts);
  }
};

TEST_F(KubeletTest, ConfigAndBootstrapCarryEveryField) {
  WriteNodeFilesOpts opts = ValidOpts();
  // Three bytes, 61 62 0a in hex, which encode to the four characters YWIK without padding; the
  // newline is part of the encoded data.
  opts.RootCACert = "ab\n";
  // The plus sign shows that the bootstrap file is rendered with HTML escaping: it comes out as
  // &#43; in the token.
  opts.KubeletBootstrapToken = "abc.def+1";
  // The config template gets the gates as a list and prints each one in brackets, whereas the unit
  // gets them as one joined string.
  opts.FeatureGates = {"A", "B"};
  opts.NodegroupType = nodegroups::DEDICATED;
  opts.SystemMemReserve = 512;
  opts.SystemCPUReserve = 100;
  opts.KubeMemReserve = 1024;
  opts.KubeCPUReserve = 80;
  opts.Preemptible = true;
  ASSERT_TRUE(WriteConfig(opts).ok());

  EXPECT_EQ(Read(kConfig),
            "kubelet-config.conf\n"
            "ClientCAFilePath=/etc/kubernetes/pki/ca.crt\n"
            "KubeClusterDNS=10.96.0.10\n"
            "EnableFeatureGates=true\n"
            "FeatureGates=[A][B]\n"
            "DedicatedNode=true\n"
            "NodeID=6f1c9c1e-7d1b-4a55-9f59-0a1c2b3d4e5f\n"
            "SystemMemReserve=512\n"
            "SystemCPUReserve=100\n"
            "KubeMemReserve=1024\n"
            "KubeCPUReserve=80\n"
            "Preemptible=true\n");
  EXPECT_EQ(Read(kBootstrap),
            "kubelet-bootstrap.conf\n"
            "CACertEncodedData=YWIK\n"
            "KubeletBootstrapToken=abc.def&#43;1\n");
  EXPECT_THAT(logs_.Lines(), ElementsAre("info|nodegroup info|nodegroup_type=DEDICATED"));
}

TEST_F(KubeletTest, EmptyInputsRenderAsEmptyOrZero) {
  // Default options with only the version and the template directory set, the two inputs needed to
  // find the templates. Missing values must render as empty text, zero or false and not fail.
  WriteNodeFilesOpts opts;
  opts.KubeVersion = "1.31";
  opts.TemplatesDir = TemplatesDir();
  ASSERT_TRUE(WriteConfig(opts).ok());
  ASSERT_TRUE(WriteService(opts).ok());
  EXPECT_THAT(*Read(kConfig), HasSubstr("EnableFeatureGates=false\nFeatureGates=\n"
                                        "DedicatedNode=false\nNodeID=\nSystemMemReserve=0\n"));
  EXPECT_THAT(*Read(kBootstrap), HasSubstr("CACertEncodedData=\nKubeletBootstrapToken=\n"));
  EXPECT_THAT(*Read(kService), HasSubstr("Region=\nAvailabilityZone=\n"
                                         "EnableFeatureGates=false\nFeatureGates=\n"));
}

TEST_F(KubeletTest, ServiceCarriesEveryField) {
  WriteNodeFilesOpts opts = ValidOpts();
  // Region and zone are lower-cased before rendering, with spaces and underscores kept. The zone
  // has accented letters because an ASCII-only conversion would leave them in upper case.
  opts.Region = "RU-Central 1";
  opts.AvailabilityZone = "ÉTÉ-Zone_A";
  opts.FeatureGates = {"A", "B"};
  opts.NodegroupType = nodegroups::GPU;
  ASSERT_TRUE(WriteService(opts).ok());
  EXPECT_EQ(Read(kService),
            "kubelet.service\n"
            "BootstrapPath=/etc/kubernetes/kubelet-bootstrap.conf\n"
            "KubeconfigPath=/etc/kubernetes/kubelet-kubeconfig.conf\n"
            "ConfigPath=/etc/kubernetes/kubelet-config.conf\n"
            "Region=ru-central 1\n"
            "AvailabilityZone=été-zone_a\n"
            "EnableFeatureGates=true\n"
            "FeatureGates=A=true,B=true\n"
            "NodeType=gpu\n"
            "CloudNode=true\n");
  EXPECT_THAT(logs_.Lines(), ElementsAre()) << "the unit writer logs only failures";
}

// A type outside the enumeration falls back to STANDARD in the data and in the log. A dedicated
// type sets DedicatedNode in the config and clears CloudNode in the unit, so the two flags are
// opposites in every case.
TEST_F(KubeletTest, NodegroupTypeDecidesTheKubeletData) {
  const struct {
    int type;
    const char* logged;
    bool dedicated;
    const char* node_type;
    bool cloud;
  } cases[] = {
      {nodegroups::STANDARD, "STANDARD", false, "standard", true},
      {nodegroups::GPU, "GPU", false, "gpu", true},
      {nodegroups::SGX, "SGX", false, "sgx", true},
      {nodegroups::DEDICATED, "DEDICATED", true, "dedicated", false},
      {nodegroups::DEDICATED_GPU, "DEDICATED_GPU", true, "dedicated_gpu", false},
      {7, "STANDARD", false, "standard", true},
      {-3, "STANDARD", false, "standard", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    testing::LogCapture logs;
    WriteNodeFilesOpts opts = ValidOpts();
    opts.NodegroupType = static_cast<nodegroups::NodegroupType>(c.type);
    ASSERT_TRUE(WriteKubeletConfig(logs.Log(), host_.Env(), opts).ok());
    ASSERT_TRUE(WriteKubeletService(logs.Log(), host_.Env(), opts).ok());
    EXPECT_THAT(*Read(kConfig),
                HasSubstr(std::string("DedicatedNode=") + (c.dedicated ? "true" : "false")));
    EXPECT_THAT(*Read(kService), HasSubstr(std::string("NodeType=") + c.node_type +
                                           "\nCloudNode=" + (c.cloud ? "true" : "false")));
    // Both writers ran into this capture, yet one line is expected: only the config writer reports
    // the type.
    EXPECT_THAT(logs.Lines(),
                ElementsAre(std::string("info|nodegroup info|nodegroup_type=") + c.logged));
  }
}

// Every gate gets "=true" appended and the results are joined with commas, with no trimming,
// parsing or skipping of empty names. A gate that already has a value therefore gets a second one:
// "Foo=false" becomes "Foo=false=true".
TEST(FlattenFeatureGatesTest, GatesAreTakenAsReceived) {
  const struct {
    std::vector<std::string> gates;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{"A"}, "A=true"},
      {{"A", "B"}, "A=true,B=true"},
      {{""}, "=true"},
      {{"", ""}, "=true,=true"},
      {{"Foo=false"}, "Foo=false=true"},
      {{" A ", "B"}, " A =true,B=true"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FlattenFeatureGates(c.gates), c.want) << ::testing::PrintToString(c.gates);
  }
}

// Each code point is mapped alone, without looking at its neighbours, so the last sigma of a word
// becomes σ and not the final form ς, and İ becomes a plain i without a combining dot. The byte
// length can change: the ohm sign takes three bytes in UTF-8 and omega two. An invalid byte turns
// into U+FFFD. The input literal for that case is split because B is a hex digit and would
// otherwise join the \xff escape.
TEST(ToLowerUnicodeTest, LowerCasesLetterByLetter) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"RU-CENTRAL-1A", "ru-central-1a"},
      {"Zone A_b.c", "zone a_b.c"},
      {"ÉTÉ", "été"},
      {"ΣΑΣ", "σασ"},
      {"МОСКВА", "москва"},
      {"İ", "i"},
      {"\u2126", "\u03c9"},  // OHM SIGN lower-cases to omega
      {"\U00010400", "\U00010428"},
      {"ß日本", "ß日本"},
      {"a\xff"
       "B",
       "a\uFFFD"
       "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToLowerUnicode(c.in), c.want) << c.in;
  }
}

// Covers the padding lengths and the alphabet: one byte gives two padding signs, two bytes give
// one, three give none. The bytes fb ff encode to "+/8=", which the URL-safe alphabet would write
// with other characters.
TEST(KubeletBootstrapOptsTest, CACertIsBase64OfThePemBytes) {
  const struct {
    std::string pem;
    const char* want;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab\n", "YWIK"},
      {"\xfb\xff", "+/8="},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
       "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSUIKLS0tLS1FTkQgQ0VSVElGSUNBVEUtLS0tLQo="},
  };
  for (const auto& c : cases) {
    WriteNodeFilesOpts opts;
    opts.RootCACert = c.pem;
    opts.KubeletBootstrapToken = "tok";
    gotemplate::Value data = KubeletBootstrapOpts(opts);
    // The lookup returns a pointer that is null for an unknown field, so the test must stop here
    // before the next line dereferences it. The value is read before rendering, so a plus sign is
    // not yet escaped.
    ASSERT_NE(data.FindField("CACertEncodedData"), nullptr);
    EXPECT_EQ(data.FindField("CACertEncodedData")->string_value(), c.want) << c.pem;
  }
}

TEST_F(KubeletTest, ModesOfNewAndExistingFiles) {
  ASSERT_TRUE(WriteConfig(ValidOpts()).ok());
  ASSERT_TRUE(WriteService(ValidOpts()).ok());
  EXPECT_EQ(Mode(kConfig), 0644u);
  EXPECT_EQ(Mode(kBootstrap), 0600u);
  EXPECT_EQ(Mode(kService), 0600u);

  // All three modes are changed so that the second write shows who resets them: the config and the
  // unit keep what they find, and only the bootstrap file is forced back to 0600.
  Chmod(kConfig, 0640);
  Chmod(kBootstrap, 0644);
  Chmod(kService, 0644);
  ASSERT_TRUE(WriteConfig(ValidOpts()).ok());
  ASSERT_TRUE(WriteService(ValidOpts()).ok());
  EXPECT_EQ(Mode(kConfig), 0640u);
  EXPECT_EQ(Mode(kBootstrap), 0600u) << "the token's file is 0600 whatever it was";
  EXPECT_EQ(Mode(kService), 0644u);
}

// The config template is read before either target is opened, so its absence must leave the old
// content of both files intact.
TEST_F(KubeletTest, MissingConfigTemplateLeavesBothFilesAlone) {
  host_.WriteFile(kConfig, "old config");
  host_.WriteFile(kBootstrap, "old bootstrap");
  std::filesystem::remove(Template("1.31", "kubelet-config.conf.gotpl"));
  WriteNodeFilesOpts opts = ValidOpts();
  opts.TemplatesDir = TemplatesDir() + "/";
  Error err = WriteConfig(opts);
  // The path as joined, the template directory's trailing slash kept.
  const std::string path = TemplatesDir() + "//1.31/kubelet-config.conf.gotpl";
  const std::string cause = "open " + path + ": no such file or directory";
  EXPECT_EQ(err.Message(), "failed to write kubelet config: " + cause);
  EXPECT_THAT(logs_.Lines(),
              ElementsAre("info|nodegroup info|nodegroup_type=STANDARD",
                          "error|failed to parse template " + path + "|error=" + cause,
                          "error|failed to write kubelet config|error=" + cause));
  EXPECT_EQ(Read(kConfig), "old config");
  EXPECT_EQ(Read(kBootstrap), "old bootstrap");
}

TEST_F(KubeletTest, FailedBootstrapKeepsTheNewConfig) {
  // Only the second template is missing. The config has been written by then and stays; the error
  // still carries the common "kubelet config" prefix and tells the files apart by the template
  // path.
  std::filesystem::remove(Template("1.31", "kubelet-bootstrap.conf.gotpl"));
  Error err = WriteConfig(ValidOpts());
  EXPECT_EQ(err.Message(), "failed to write kubelet config: open " +
                               Template("1.31", "kubelet-bootstrap.conf.gotpl") +
                               ": no such file or directory");
  EXPECT_THAT(Read(kConfig), ::testing::Optional(StartsWith("kubelet-config.conf\n")));
  EXPECT_FALSE(Exists(kBootstrap));
}

TEST_F(KubeletTest, FailedServiceIsLoggedAndWrapped) {
  // This also removes the system directory below it, so rendering succeeds and the failure comes
  // from writing the file.
  std::filesystem::remove_all(host_.Under("/etc/systemd"));
  Error err = WriteService(ValidOpts());
  ASSERT_FALSE(err.ok());
  const std::string cause = err.Cause().Message();
  EXPECT_EQ(err.Message(), "failed to write kubelet service: " + cause);
  EXPECT_THAT(
      logs_.Lines(),
      ElementsAre("error|failed to write file /etc/systemd/system/kubelet.service|error=" + cause,
                  "error|failed to write kubelet service|error=" + cause));
}

TEST_F(KubeletTest, UnparsableVersionWritesNothing) {
  WriteNodeFilesOpts opts = ValidOpts();
  // The leading v is dropped before parsing, so the message quotes the version as "1". Both
  // writers parse it first and return the same text without a prefix of their own.
  opts.KubeVersion = "v1";
  const std::string want =
      "unable to parse kube version :kube version 1 is invalid: expected to have major and "
      "minor version parts";
  EXPECT_EQ(WriteConfig(opts).Message(), want);
  EXPECT_EQ(WriteService(opts).Message(), want);
  EXPECT_FALSE(Exists(kConfig));
  EXPECT_FALSE(Exists(kBootstrap));
  EXPECT_FALSE(Exists(kService));
}

}  // namespace
}  // namespace vq::nodefiles
