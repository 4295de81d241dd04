#include "daemon/internal/tls_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_host.h"
#include "support/log_capture.h"
#include "support/test_certs.h"

namespace vq::daemon {
namespace {

using pki::LoadTLSMaterial;
using testing::CertPEM;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::KeyPEM;
using testing::NewTestCert;
using testing::NewTestKey;
using testing::TestCert;
using testing::TestKey;

constexpr const char* kCert = "/etc/vq-node-adm/tls/server.crt";
constexpr const char* kKey = "/etc/vq-node-adm/tls/server.key";
constexpr const char* kCA = "/etc/vq-node-adm/tls/clients-ca.crt";
const config::TLSConfig kFiles{.CertFile = kCert, .KeyFile = kKey, .ClientCAFile = kCA};

// A key pair whose certificate ends `days` after the fake host's start.
struct Pair {
  Pair(const testing::FakeHost& host, const std::string& cn, int days)
      : cert(NewTestCert(cn, key.get(), nullptr, nullptr,
                         std::chrono::system_clock::to_time_t(host.Env().clock() +
                                                              std::chrono::hours(24 * days)))) {}
  TestKey key = NewTestKey();
  TestCert cert;
  std::string CertText() const { return CertPEM(cert.get()); }
  std::string KeyText() const { return KeyPEM(key.get()); }
};

// A daemon's TLS files under a fake root: `first` served with CA `ca`, and a watch.
class TLSWatchTest : public ::testing::Test {
 protected:
  TLSWatchTest() {
    host_.WriteFile(kCert, first_.CertText());
    host_.WriteFile(kKey, first_.KeyText());
    host_.WriteFile(kCA, ca_.CertText());
    Result<std::optional<TLSMaterial>> tls = LoadTLSMaterial(kFiles, host_.Env());
    EXPECT_TRUE(tls.ok() && tls->has_value());
    served_ = std::make_shared<ServedTLS>(**tls);
    watch_ = std::make_unique<TLSWatch>(logs_.Log(), host_.Env(), kFiles, served_);
  }

  // Level, message and the file fields of each entry so far.
  std::vector<std::string> Logged() const {
    std::vector<std::string> out;
    for (const nlohmann::ordered_json& e : logs_.Entries()) {
      out.push_back(e.value("level", "") + "|" + e.value("msg", "") + "|" + e.value("path", "") +
                    e.value("error", ""));
    }
    return out;
  }

  // How long until the watch has something to do, on the monotonic clock.
  std::chrono::steady_clock::duration DueIn() const {
    return watch_->Due() - host_.Env().monotonic();
  }

  // Puts `text` at `path` as a node's tools do: a new file renamed over the old.
  void Replace(const char* path, const std::string& text) {
    host_.WriteFile(std::string(path) + ".new", text);
    std::filesystem::rename(host_.Under(std::string(path) + ".new"), host_.Under(path));
  }

  testing::FakeHost host_;
  testing::LogCapture logs_;
  Pair first_{host_, "node-1", 400};
  Pair ca_{host_, "clients CA", 400};
  Pair next_{host_, "node-1 renewed", 10};
  std::shared_ptr<ServedTLS> served_;
  std::unique_ptr<TLSWatch> watch_;
};

TEST_F(TLSWatchTest, ServesOnlyACompleteValidSetAndLogsEachRejectedSetOnce) {
  const TLSMaterial first = served_->Current();
  EXPECT_EQ(watch_->Reload(), TLSWatch::Outcome::kUnchanged);

  const std::string mismatch =
      std::string("error|TLS files not reloaded, serving the previous ones|server.tls.key_file: ") +
      kKey + " does not match the certificate in " + kCert;
  host_.WriteFile(kKey, next_.KeyText());
  EXPECT_EQ(watch_->Reload(), TLSWatch::Outcome::kRejected);
  EXPECT_EQ(watch_->Reload(), TLSWatch::Outcome::kUnchanged);
  EXPECT_EQ(served_->Current(), first);
  EXPECT_THAT(Logged(), ElementsAre(mismatch));

  host_.WriteFile(kCert, next_.CertText());
  EXPECT_EQ(watch_->Reload(), TLSWatch::Outcome::kReloaded);
  const TLSMaterial next{.cert_chain_pem = next_.CertText(),
                         .private_key_pem = next_.KeyText(),
                         .client_ca_pem = ca_.CertText()};
  EXPECT_EQ(served_->Current(), next);
  EXPECT_THAT(Logged(), ElementsAre(mismatch, "info|reloaded the TLS files|",
                                    std::string("warn|certificate expires soon|") + kCert));

  // A missing file is an error like any other, and the same set again is no news.
  std::filesystem::remove(host_.Under(kCA));
  EXPECT_EQ(watch_->Reload(), TLSWatch::Outcome::kRejected);
  host_.WriteFile(kCA, ca_.CertText());
  EXPECT_EQ(watch_->Reload(), TLSWatch::Outcome::kUnchanged);
  EXPECT_EQ(served_->Current(), next);
  EXPECT_EQ(Logged().size(), 4U);
  EXPECT_EQ(Logged().back(), std::string("error|TLS files not reloaded, serving the previous ones|"
                                         "server.tls.client_ca_file: open ") +
                                 kCA + ": no such file or directory");
}

TEST_F(TLSWatchTest, LooksAtChangedFilesOnceSettledAndRechecksEndDatesDaily) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  ASSERT_TRUE(watch_->WatchFiles().ok());
  EXPECT_EQ(DueIn(), hours(24));

  Replace(kKey, next_.KeyText());
  Replace(kCert, next_.CertText());
  pollfd fd{.fd = watch_->Fd(), .events = POLLIN, .revents = 0};
  ASSERT_EQ(::poll(&fd, 1, 5000), 1) << "a rename into the directory is a change";
  watch_->OnFilesChanged();
  EXPECT_EQ(DueIn(), milliseconds(1000));
  EXPECT_EQ(::poll(&fd, 1, 0), 0) << "the events are taken";

  host_.Advance(milliseconds(999));
  watch_->OnDue();
  EXPECT_EQ(served_->Current().cert_chain_pem, first_.CertText()) << "not settled yet";
  host_.Advance(milliseconds(1));
  EXPECT_EQ(DueIn(), milliseconds(0));
  watch_->OnDue();
  EXPECT_EQ(served_->Current().cert_chain_pem, next_.CertText());
  const std::string soon = std::string("warn|certificate expires soon|") + kCert;
  EXPECT_THAT(Logged(), ElementsAre("info|reloaded the TLS files|", soon));
  EXPECT_EQ(DueIn(), hours(24) - milliseconds(1000));

  host_.Advance(hours(24));
  watch_->OnDue();
  EXPECT_THAT(Logged(), ElementsAre("info|reloaded the TLS files|", soon, soon));
  EXPECT_EQ(DueIn(), hours(24));
}

TEST_F(TLSWatchTest, WatchingAMissingDirectoryFails) {
  TLSWatch watch(logs_.Log(), host_.Env(),
                 {.CertFile = "/nowhere/server.crt", .KeyFile = kKey, .ClientCAFile = ""}, served_);
  Error err = watch.WatchFiles();
  EXPECT_EQ(err.Message(), "inotify_add_watch /nowhere: no such file or directory");
  EXPECT_EQ(watch.Fd(), -1);
  EXPECT_THAT(Logged(), IsEmpty());
}

}  // namespace
}  // namespace vq::daemon
