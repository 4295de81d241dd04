#include "nodefiles/internal/haproxy_rsyslog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "node_files_fixture.h"
#include "nodefiles/node_files.h"

namespace vq::nodefiles {
namespace {

using ::testing::ElementsAre;

constexpr std::string_view kHaproxy = "/etc/haproxy/haproxy.cfg";
constexpr std::string_view kRsyslog = "/etc/rsyslog.d/to-masters.conf";

class MastersConfigTest : public NodeFilesTest {};

TEST_F(MastersConfigTest, MastersReachBothTemplatesInRequestOrder) {
  WriteNodeFilesOpts opts = ValidOpts();
  opts.KubeMasterIPs = {"10.0.0.3", "10.0.0.1", "10.0.0.2"};
  opts.KubeVersion = "not a version";  // neither file depends on it
  ASSERT_TRUE(WriteHaproxyConfig(logs_.Log(), host_.Env(), opts).ok());
  ASSERT_TRUE(WriteRsyslogConfig(logs_.Log(), host_.Env(), opts).ok());
  EXPECT_EQ(Read(kHaproxy), "haproxy.cfg\nserver 10.0.0.3\nserver 10.0.0.1\nserver 10.0.0.2\n");
  EXPECT_EQ(Read(kRsyslog), "rsyslog.cfg\ntarget 10.0.0.3\ntarget 10.0.0.1\ntarget 10.0.0.2\n");
  EXPECT_THAT(logs_.Lines(), ElementsAre());
}

// An empty list is not an error; the loop in each template runs zero times and only the first line
// remains.
TEST_F(MastersConfigTest, NoMastersStillRenders) {
  WriteNodeFilesOpts opts = ValidOpts();
  opts.KubeMasterIPs.clear();
  ASSERT_TRUE(WriteHaproxyConfig(logs_.Log(), host_.Env(), opts).ok());
  ASSERT_TRUE(WriteRsyslogConfig(logs_.Log(), host_.Env(), opts).ok());
  EXPECT_EQ(Read(kHaproxy), "haproxy.cfg\n");
  EXPECT_EQ(Read(kRsyslog), "rsyslog.cfg\n");
}

TEST_F(MastersConfigTest, NewFileGets0644AndAnExistingOneKeepsItsMode) {
  ASSERT_TRUE(WriteHaproxyConfig(logs_.Log(), host_.Env(), ValidOpts()).ok());
  EXPECT_EQ(Mode(kHaproxy), 0644u);
  // The second write must replace the content but leave the mode alone, both for a file the writer
  // created and for one that was there before.
  Chmod(kHaproxy, 0600);
  host_.WriteFile(kRsyslog, "old");
  Chmod(kRsyslog, 0640);
  ASSERT_TRUE(WriteHaproxyConfig(logs_.Log(), host_.Env(), ValidOpts()).ok());
  ASSERT_TRUE(WriteRsyslogConfig(logs_.Log(), host_.Env(), ValidOpts()).ok());
  EXPECT_EQ(Mode(kHaproxy), 0600u);
  EXPECT_EQ(Mode(kRsyslog), 0640u);
  EXPECT_EQ(Read(kRsyslog), "rsyslog.cfg\ntarget 10.0.0.2\ntarget 10.0.0.1\n");
}

// The template paths are joined as they stand: a trailing slash of the template
// directory shows in the log.
TEST_F(MastersConfigTest, MissingTemplateIsLoggedWithItsFullPath) {
  // The directory has no trailing slash, so the cases with an added one expect a double slash in
  // the path.
  const std::string tpl = TemplatesDir();
  const struct {
    std::string templates_dir;
    std::string template_path;
    const char* failure;
    // Both writers share one signature, so a plain function pointer lets the table cover them with
    // the same checks.
    Error (*write)(const log::Logger&, const host::HostEnv&, const WriteNodeFilesOpts&);
  } cases[] = {
      {tpl, tpl + "/haproxy.cfg.gotpl", "failed to write haproxy config", WriteHaproxyConfig},
      {tpl + "/", tpl + "//haproxy.cfg.gotpl", "failed to write haproxy config",
       WriteHaproxyConfig},
      {tpl, tpl + "/rsyslog.cfg.gotpl", "failed to write rsyslog config", WriteRsyslogConfig},
      {tpl + "/", tpl + "//rsyslog.cfg.gotpl", "failed to write rsyslog config",
       WriteRsyslogConfig},
  };
  // Removed once for all the rounds, as every case expects its template to be missing.
  std::filesystem::remove(tpl + "/haproxy.cfg.gotpl");
  std::filesystem::remove(tpl + "/rsyslog.cfg.gotpl");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.template_path);
    testing::LogCapture logs;
    WriteNodeFilesOpts opts = ValidOpts();
    opts.TemplatesDir = c.templates_dir;
    Error err = c.write(logs.Log(), host_.Env(), opts);
    const std::string cause = "open " + c.template_path + ": no such file or directory";
    EXPECT_EQ(err.Message(), std::string(c.failure) + ": " + cause);
    EXPECT_THAT(logs.Lines(),
                ElementsAre("error|failed to parse template " + c.template_path + "|error=" + cause,
                            "error|" + std::string(c.failure) + "|error=" + cause));
  }
  // Checked after all the rounds: a template that cannot be read must not leave an empty or
  // partial target file.
  EXPECT_FALSE(Exists(kHaproxy));
  EXPECT_FALSE(Exists(kRsyslog));
}

TEST_F(MastersConfigTest, MissingDirectoryIsNotCreated) {
  std::filesystem::remove_all(host_.Under("/etc/rsyslog.d"));
  Error err = WriteRsyslogConfig(logs_.Log(), host_.Env(), ValidOpts());
  // The cause comes from the system, so the test compares only the wrapping around it rather than
  // fixed text.
  EXPECT_EQ(err.Message(), "failed to write rsyslog config: " + err.Cause().Message());
  EXPECT_FALSE(Exists("/etc/rsyslog.d"));
}

}  // namespace
}  // namespace vq::nodefiles
