#include "config/config.h"
#include "config/unauthenticated.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace vq::config {
namespace {

TEST(ConfigTest, EmptyTextTakesDefaults) {
  Result<AppConfig> cfg = LoadFromString("");
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->PackageMgr.InstallAttempts, 3);
  EXPECT_EQ(cfg->PackageMgr.InstallTimeoutSec, 5);
  EXPECT_EQ(cfg->PackageMgr.DistUpgradeAttempts, 3);
  EXPECT_EQ(cfg->PackageMgr.DistUpgradeIntervalSec, 5);
  EXPECT_EQ(cfg->PackageMgr.PackageUpdateAttempts, 3);
  EXPECT_EQ(cfg->PackageMgr.CommandTimeoutSec, 1800);
  EXPECT_EQ(cfg->Node.TemplatesDir, "/etc/vq-node-adm/templates");
  EXPECT_EQ(cfg->Server.IP, "");
  EXPECT_EQ(cfg->Server.Port, 0);
  EXPECT_EQ(cfg->Server.Protocol, "");
  EXPECT_FALSE(cfg->Log.UseStdout);
}

TEST(ConfigTest, DecodesEveryKeyAndIgnoresUnknownOnes) {
  Result<AppConfig> cfg = LoadFromString(R"(
log:
  file: /var/log/vq.log
  use_stdout: true
  debug: true
  colour: red
node:
  templates_dir: /srv/t
server:
  ip: 127.0.0.1
  port: 7000
  protocol: tcp
package_mgr:
  install_attempts: 7
  install_timeout_sec: 0
  dist_upgrade_attempts: -2
  dist_upgrade_interval_sec: 9
  package_update_attempts: 1
  command_timeout_sec: 30
extra_section: {a: 1}
)");
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->Log.File, "/var/log/vq.log");
  EXPECT_TRUE(cfg->Log.UseStdout);
  EXPECT_TRUE(cfg->Log.Debug);
  EXPECT_EQ(cfg->Node.TemplatesDir, "/srv/t");
  EXPECT_EQ(cfg->Server.IP, "127.0.0.1");
  EXPECT_EQ(cfg->Server.Port, 7000);
  EXPECT_EQ(cfg->Server.Protocol, "tcp");
  EXPECT_EQ(cfg->PackageMgr.InstallAttempts, 7);
  EXPECT_EQ(cfg->PackageMgr.InstallTimeoutSec, 5) << "0 takes the default";
  EXPECT_EQ(cfg->PackageMgr.DistUpgradeAttempts, 3) << "negative takes the default";
  EXPECT_EQ(cfg->PackageMgr.DistUpgradeIntervalSec, 9);
  EXPECT_EQ(cfg->PackageMgr.PackageUpdateAttempts, 1);
  EXPECT_EQ(cfg->PackageMgr.CommandTimeoutSec, 30);
  ASSERT_EQ(cfg->unknown_keys.size(), 2u);
  EXPECT_EQ(cfg->unknown_keys[0].path, "log.colour");
  EXPECT_EQ(cfg->unknown_keys[0].line, 6);
  EXPECT_EQ(cfg->unknown_keys[1].path, "extra_section") << "listed alone, not what it holds";
  EXPECT_EQ(cfg->unknown_keys[1].line, 20);
}

// A typo must never pass unseen: every key the record does not know is listed
// with its full path and line, however deep; known keys, absent or null, are not.
TEST(ConfigTest, ListsEveryUnknownKeyWithItsPathAndLine) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, int>> want;
  } cases[] = {
      {"server:\n  ipp: 127.0.0.1\n  port: 7000\n", {{"server.ipp", 2}}},
      {"server:\n  ip:\n  tls:\n    cert_file: /a.crt\n    key_file: /a.key\n"
       "    client_ca: /ca.crt\n",
       {{"server.tls.client_ca", 6}}},
      {"sever:\n  ip: 127.0.0.1\nlog: ~\npackage_mgr:\n  install_attempt: 2\n",
       {{"sever", 1}, {"package_mgr.install_attempt", 5}}},
      {"log:\n  file: \"\"\n  debug: false\nmetrics: {textfile: \"\"}\n", {}},
      {"? [a, b]\n: 1\n", {{"(a complex key)", 1}}},
  };
  for (const Case& c : cases) {
    Result<AppConfig> cfg = LoadFromString(c.text);
    ASSERT_TRUE(cfg.ok()) << c.text << cfg.error().Message();
    std::vector<std::pair<std::string, int>> got;
    for (const UnknownKey& key : cfg->unknown_keys) {
      got.emplace_back(key.path, key.line);
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// A key without a value is YAML null and counts as unset, while a quoted string of blanks is a
// value and is kept untrimmed.
TEST(ConfigTest, TemplatesDirKeyWithoutValueTakesDefaultButBlanksStay) {
  // Reading through -> aborts with the error's text if the load failed, so no separate ok() check
  // is needed here.
  EXPECT_EQ(LoadFromString("node:\n  templates_dir:\n")->Node.TemplatesDir,
            "/etc/vq-node-adm/templates");
  EXPECT_EQ(LoadFromString("node:\n  templates_dir: \"  \"\n")->Node.TemplatesDir, "  ");
}

// Null and "" must be told apart: a missing or null key takes the default path, a quoted empty
// string stays empty. A loader that only asked whether the decoded string is empty would fail the
// third case.
TEST(ConfigTest, MetricsTextfileHasADefaultAndAnEmptyValueTurnsItOff) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/var/lib/prometheus/node-exporter/vq_node_adm.prom"},
      {"metrics:\n  textfile:\n", "/var/lib/prometheus/node-exporter/vq_node_adm.prom"},
      {"metrics:\n  textfile: \"\"\n", ""},
      {"metrics:\n  textfile: /srv/prom/vq.prom\n", "/srv/prom/vq.prom"},
  };
  for (const auto& [text, want] : cases) {
    Result<AppConfig> cfg = LoadFromString(text);
    ASSERT_TRUE(cfg.ok()) << text << cfg.error().Message();
    EXPECT_EQ(cfg->Metrics.Textfile, want) << text;
  }
  // A value of the wrong type is an error and does not fall back to the default.
  EXPECT_FALSE(LoadFromString("metrics:\n  textfile: [a]\n").ok());
}

TEST(ConfigTest, WrongTypesFailNamingKeyAndLine) {
  struct Case {
    const char* text;
    const char* wantPart;
  } cases[] = {
      {"server:\n  ip: 1.2.3.4\n  port: letters\n", "line 3"},
      {"server:\n  port: \"7000\"\n", "server.port"},
      {"log:\n  debug: maybe\n", "log.debug"},
      {"log: [1, 2]\n", "\"log\""},
      {"node:\n  templates_dir: {a: b}\n", "node.templates_dir"},
      {"package_mgr:\n  install_attempts: 2.5\n", "package_mgr.install_attempts"},
      {"server: {port: 1\n", "yaml: line"},
      {"- just\n- a list\n", "mapping"},
  };
  for (const Case& c : cases) {
    Result<AppConfig> cfg = LoadFromString(c.text);
    ASSERT_FALSE(cfg.ok()) << c.text;
    EXPECT_NE(cfg.error().Message().find(c.wantPart), std::string::npos) << cfg.error().Message();
  }
}

// An empty cert_file counts as no certificate, so the missing key_file beside it is no error.
TEST(ConfigTest, TLSSectionIsOffUnlessACertificateIsNamed) {
  EXPECT_EQ(LoadFromString("server:\n  port: 1\n")->Server.TLS.CertFile, "");
  EXPECT_EQ(LoadFromString("server:\n  tls:\n    cert_file: \"\"\n")->Server.TLS.CertFile, "");
  Result<AppConfig> cfg = LoadFromString(R"(
server:
  tls:
    cert_file: /etc/vq-node-adm/tls/server.crt
    key_file: /etc/vq-node-adm/tls/server.key
    client_ca_file: /etc/vq-node-adm/tls/clients-ca.crt
)");
  ASSERT_TRUE(cfg.ok());
  const TLSConfig& tls = cfg->Server.TLS;
  EXPECT_EQ(tls.CertFile, "/etc/vq-node-adm/tls/server.crt");
  EXPECT_EQ(tls.KeyFile, "/etc/vq-node-adm/tls/server.key");
  EXPECT_EQ(tls.ClientCAFile, "/etc/vq-node-adm/tls/clients-ca.crt");
}

TEST(ConfigTest, UnixSocketAloneOrBesideTCP) {
  Result<AppConfig> alone = LoadFromString("server:\n  unix_socket: /run/vq/control.sock\n");
  ASSERT_TRUE(alone.ok()) << alone.error().Message();
  EXPECT_EQ(alone->Server.UnixSocket, "/run/vq/control.sock");
  EXPECT_FALSE(ListensOnTCP(alone->Server));
  EXPECT_EQ(UnauthenticatedAddress(alone->Server), std::nullopt);
  // Any TCP key keeps the TCP listener, and with it its open-address warning.
  for (const char* key : {"ip: \"\"\n  port: 1", "port: 1", "protocol: tcp"}) {
    Result<AppConfig> both = LoadFromString("server:\n  unix_socket: /run/vq/control.sock\n  " +
                                            std::string(key) + "\n");
    ASSERT_TRUE(both.ok()) << key;
    EXPECT_TRUE(ListensOnTCP(both->Server)) << key;
  }
  EXPECT_TRUE(ListensOnTCP(LoadFromString("server: {}\n")->Server));
}

TEST(ConfigTest, AllowedClientsAreAListOfNames) {
  const std::string tls =
      "server:\n  tls:\n    cert_file: /a.crt\n    key_file: /a.key\n"
      "    client_ca_file: /ca.crt\n";
  Result<AppConfig> list =
      LoadFromString(tls + "    allowed_clients:\n      - control-plane\n      - spiffe://c/p\n");
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_EQ(list->Server.TLS.AllowedClients,
            (std::vector<std::string>{"control-plane", "spiffe://c/p"}));
  Result<AppConfig> one = LoadFromString(tls + "    allowed_clients: control-plane\n");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->Server.TLS.AllowedClients, std::vector<std::string>{"control-plane"});
  Result<AppConfig> none = LoadFromString(tls + "    allowed_clients: []\n");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->Server.TLS.AllowedClients.empty());
}

TEST(ConfigTest, BadSocketOrClientListFailsNamingKeyAndLine) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"server:\n  unix_socket: run/control.sock\n",
       "yaml: line 2: server.unix_socket must be an absolute path, not \"run/control.sock\""},
      {"server:\n  unix_socket: [a]\n",
       "yaml: line 2: cannot unmarshal a sequence into string (key \"server.unix_socket\")"},
      // A list that no verified certificate could ever be checked against.
      {"server:\n  tls:\n    cert_file: /a.crt\n    key_file: /a.key\n"
       "    allowed_clients: [cp]\n",
       "yaml: line 5: server.tls.allowed_clients is set without server.tls.client_ca_file"},
      {"server:\n  tls:\n    allowed_clients: [cp]\n",
       "yaml: line 3: server.tls.allowed_clients is set without server.tls.cert_file"},
      {"server:\n  tls:\n    cert_file: /a.crt\n    key_file: /a.key\n"
       "    client_ca_file: /ca.crt\n    allowed_clients: {cn: cp}\n",
       "yaml: line 6: cannot unmarshal a mapping into []string (key "
       "\"server.tls.allowed_clients\")"},
      {"server:\n  tls:\n    cert_file: /a.crt\n    key_file: /a.key\n"
       "    client_ca_file: /ca.crt\n    allowed_clients: [cp, \"\"]\n",
       "yaml: line 6: cannot unmarshal `` into a non-empty string (key "
       "\"server.tls.allowed_clients\")"},
  };
  for (const Case& c : cases) {
    Result<AppConfig> cfg = LoadFromString(c.text);
    ASSERT_FALSE(cfg.ok()) << c.text;
    EXPECT_EQ(cfg.error().Message(), c.want) << c.text;
  }
}

TEST(ConfigTest, IncompleteOrMistypedTLSSectionFailsNamingKeyAndLine) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"server:\n  tls:\n    cert_file: /a.crt\n",
       "yaml: line 3: server.tls.cert_file is set without server.tls.key_file"},
      {"server:\n  tls:\n    cert_file: /a.crt\n    key_file: \"\"\n",
       "yaml: line 3: server.tls.cert_file is set without server.tls.key_file"},
      {"server:\n  tls:\n    key_file: /a.key\n",
       "yaml: line 3: server.tls.key_file is set without server.tls.cert_file"},
      {"server:\n  tls:\n    cert_file: \"\"\n    client_ca_file: /ca.crt\n",
       "yaml: line 4: server.tls.client_ca_file is set without server.tls.cert_file"},
      {"server:\n  tls:\n    cert_file: /a.crt\n    key_file: tls/a.key\n",
       "yaml: line 4: server.tls.key_file must be an absolute path, not \"tls/a.key\""},
      {"server:\n  tls: [a]\n",
       "yaml: line 2: cannot unmarshal a sequence into a mapping (key \"server.tls\")"},
      {"server:\n  tls:\n    cert_file: [a]\n",
       "yaml: line 3: cannot unmarshal a sequence into string (key \"server.tls.cert_file\")"},
      // Misspelled keys alone would serve plain text where TLS was meant.
      {"server:\n  tls:\n    certfile: /a.crt\n    keyfile: /a.key\n",
       "yaml: line 3: server.tls has neither cert_file nor key_file, only the unknown key "
       "certfile"},
      {"server:\n  tls:\n    cert_file: \"\"\n    cert: /a.crt\n",
       "yaml: line 4: server.tls has neither cert_file nor key_file, only the unknown key cert"},
  };
  for (const Case& c : cases) {
    Result<AppConfig> cfg = LoadFromString(c.text);
    ASSERT_FALSE(cfg.ok()) << c.text;
    EXPECT_EQ(cfg.error().Message(), c.want) << c.text;
  }
}

// The message is the bare system error with no context in front. The missing file fails in open;
// "/" can be opened for reading and fails only in read, so both kinds are covered.
TEST(ConfigTest, LoadFromFileReportsReadErrorsUnchanged) {
  Result<AppConfig> cfg = LoadFromFile("/nonexistent-dir/x.yaml");
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().Message(), "open /nonexistent-dir/x.yaml: no such file or directory");
  cfg = LoadFromFile("/");
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().Message(), "read /: is a directory");
}

TEST(ConfigTest, AnEmptyFileIsAnErrorThatSaysSo) {
  auto path = std::filesystem::temp_directory_path() / ("vq-config-" + std::to_string(getpid()));
  for (const char* text : {"", "\n  \n", "# nothing here yet\n", "---\n", "~\n"}) {
    std::ofstream(path) << text;
    Result<AppConfig> cfg = LoadFromFile(path.string());
    ASSERT_FALSE(cfg.ok()) << text;
    EXPECT_EQ(cfg.error().Message(), "config file " + path.string() + " is empty") << text;
  }
  std::ofstream(path) << "# a comment, then a key\nlog: {}\n";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(LoadFromFile(path.string()).ok());
  testing::internal::GetCapturedStderr();
  std::filesystem::remove(path);
}

TEST(ConfigTest, LoadFromFileLogsThePlainLine) {
  // The process id keeps test processes running at the same time from sharing the file.
  auto path = std::filesystem::temp_directory_path() / ("vq-config-" + std::to_string(getpid()));
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(path) << "server:\n  port: 9\n";
  testing::internal::CaptureStderr();
  Result<AppConfig> cfg = LoadFromFile(path.string());
  std::string out = testing::internal::GetCapturedStderr();
  // Removed before the first ASSERT, which would return from the test and leave the file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->Server.Port, 9);
  // regex_match must cover the whole output and `.` does not match a newline, so a second log line
  // would fail this too.
  EXPECT_TRUE(std::regex_match(
      out, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Config loaded from: .*\n)")))
      << out;
}

TEST(UnauthenticatedAddress, PlainTextBeyondLoopbackOnly) {
  const std::string tls_cert = "/etc/vq-node-adm/tls/server.crt";
  struct Case {
    std::string ip;
    std::string cert;
    std::optional<std::string> want;
  } cases[] = {
      {"127.0.0.1", "", std::nullopt},      {"127.1.2.3", "", std::nullopt},
      {"[::1]", "", std::nullopt},          {"::ffff:127.0.0.1", "", std::nullopt},
      {"localhost", "", std::nullopt},      {"", "", ":50051"},
      {"10.0.0.5", "", "10.0.0.5:50051"},   {"[fd00::21]", "", "[fd00::21]:50051"},
      {"128.0.0.1", "", "128.0.0.1:50051"}, {"node-1.example", "", "node-1.example:50051"},
      {"", tls_cert, std::nullopt},         {"10.0.0.5", tls_cert, std::nullopt},
  };
  for (const Case& c : cases) {
    ServerConfig server{.IP = c.ip, .Port = 50051, .Protocol = "tcp", .TLS = {}};
    server.TLS.CertFile = c.cert;
    EXPECT_EQ(UnauthenticatedAddress(server), c.want) << c.ip << " " << c.cert;
  }
}

}  // namespace
}  // namespace vq::config
