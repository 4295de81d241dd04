#include "pki/tls_expiry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_certs.h"

namespace vq::pki {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::CertPEM;
using testing::NewTestCert;
using testing::NewTestKey;
using testing::TestKey;

constexpr std::time_t kEnd = 1'798'761'600;  // 2027-01-01T00:00:00Z
const system_clock::time_point kEndTime = system_clock::from_time_t(kEnd);
const config::TLSConfig kFiles{.CertFile = "/etc/vq-node-adm/tls/server.crt",
                               .KeyFile = "/etc/vq-node-adm/tls/server.key",
                               .ClientCAFile = "/etc/vq-node-adm/tls/clients-ca.crt"};

// A certificate of its own key with subject CN=`cn` that ends at `end`.
std::string CertEnding(const std::string& cn, std::time_t end) {
  TestKey key = NewTestKey();
  return CertPEM(NewTestCert(cn, key.get(), nullptr, nullptr, end).get());
}

using Row = std::tuple<std::string, std::string, std::time_t, bool>;

std::vector<Row> Rows(const std::vector<CertificateExpiry>& got) {
  std::vector<Row> rows;
  rows.reserve(got.size());
  for (const CertificateExpiry& c : got) {
    rows.emplace_back(c.path, c.subject, system_clock::to_time_t(c.not_after), c.expired);
  }
  return rows;
}

TEST(TLSExpiryTest, WarnsOfACertificatePastOrWithinThirtyDaysOfItsEnd) {
  const TLSMaterial tls{
      .cert_chain_pem = CertEnding("node-1", kEnd), .private_key_pem = "", .client_ca_pem = ""};
  struct Case {
    const char* name;
    system_clock::time_point now;
    std::vector<Row> want;
  } cases[] = {
      {"a second after its end",
       kEndTime + seconds(1),
       {{kFiles.CertFile, "CN=node-1", kEnd, true}}},
      {"at its end", kEndTime, {{kFiles.CertFile, "CN=node-1", kEnd, false}}},
      {"a day before", kEndTime - hours(24), {{kFiles.CertFile, "CN=node-1", kEnd, false}}},
      {"thirty days before",
       kEndTime - hours(30 * 24),
       {{kFiles.CertFile, "CN=node-1", kEnd, false}}},
      {"a second earlier still", kEndTime - hours(30 * 24) - seconds(1), {}},
      {"a year before", kEndTime - hours(365 * 24), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rows(ExpiringCertificates(kFiles, tls, c.now)), c.want);
  }
}

TEST(TLSExpiryTest, LooksAtEveryCertificateOfTheChainAndTheClientCAs) {
  constexpr std::time_t kDay = 86'400;
  const TLSMaterial tls{
      .cert_chain_pem =
          CertEnding("node-1", kEnd + 400 * kDay) + CertEnding("intermediate", kEnd + 10 * kDay),
      .private_key_pem = "",
      .client_ca_pem = CertEnding("old CA", kEnd - kDay) + CertEnding("new CA", kEnd + 400 * kDay) +
                       CertEnding("next CA", kEnd + 29 * kDay),
  };
  EXPECT_EQ(Rows(ExpiringCertificates(kFiles, tls, kEndTime)),
            (std::vector<Row>{
                {kFiles.CertFile, "CN=intermediate", kEnd + 10 * kDay, false},
                {kFiles.ClientCAFile, "CN=old CA", kEnd - kDay, true},
                {kFiles.ClientCAFile, "CN=next CA", kEnd + 29 * kDay, false},
            }));
}

}  // namespace
}  // namespace vq::pki
