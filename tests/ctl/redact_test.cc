#include "ctl/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::ctl {
namespace {

struct Case {
  const char* name;
  std::string in;
  std::string want;
};

TEST(RedactTest, ReplacesSecretsAndTheirForms) {
  const Redactor redact({"s3cr3t-value-1", "short"});
  const Case cases[] = {
      {"plain text stays", "kubelet.service: active (running)\n",
       "kubelet.service: active (running)\n"},
      {"a given secret, every time", "a s3cr3t-value-1 b s3cr3t-value-1", "a REDACTED b REDACTED"},
      {"a secret under 8 bytes is ignored", "short", "short"},
      {"a bootstrap token", "token: abcdef.0123456789abcdef\n", "token: REDACTED\n"},
      {"not a token inside a longer word", "xabcdef.0123456789abcdef abcdef.0123456789abcdefa",
       "xabcdef.0123456789abcdef abcdef.0123456789abcdefa"},
      {"a PEM block whole",
       "ca:\n-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\nend\n",
       "ca:\nREDACTED\nend\n"},
      {"a key without its END line, to the end", "x -----BEGIN PRIVATE KEY-----\nMIIEvQIB",
       "x REDACTED"},
      {"a base64 PEM in a kubeconfig", "certificate-authority-data: LS0tLS1CRUdJTiBDRVJU==\n",
       "certificate-authority-data: REDACTED\n"},
      {"a base64 PEM right after a token", "abcdef.0123456789abcdefLS0tLS1CRUdJTiBD",
       "REDACTEDREDACTED"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact(c.in), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vq::ctl
