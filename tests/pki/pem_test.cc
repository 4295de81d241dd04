#include "pki/internal/pem.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vq::pki {
namespace {

struct Case {
  std::string name;
  std::string text;
  std::optional<PemBlock> want;
};

std::optional<PemBlock> Block(std::string label, std::string bytes) {
  return PemBlock{.label = std::move(label), .bytes = std::move(bytes)};
}

TEST(FirstPemBlock, FindsTheFirstWellFormedBlock) {
  const Case cases[] = {
      {"plain", "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n",
       Block("CERTIFICATE", "hello")},
      {"no final line break", "-----BEGIN X-----\naGk=\n-----END X-----", Block("X", "hi")},
      {"text before", "subject: x\nfoo -----BEGIN X-----\n-----BEGIN X-----\naGk=\n-----END X-----",
       Block("X", "hi")},
      {"any label, padding kinds",
       "-----BEGIN PRIVATE KEY-----\naGVs\nbG8h\nYQ==\n-----END PRIVATE KEY-----",
       Block("PRIVATE KEY", "hello!a")},
      {"blanks and CRLF", "-----BEGIN X-----  \r\n aGVs bG8=\t\r\n-----END X----- \r\n",
       Block("X", "hello")},
      {"headers",
       "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES\n\naGk=\n-----END X-----",
       Block("X", "hi")},
      {"empty payload", "-----BEGIN X-----\n-----END X-----\n", Block("X", "")},
      {"only the first of two",
       "-----BEGIN A-----\nYQ==\n-----END A-----\n-----BEGIN B-----\nYg==\n-----END B-----",
       Block("A", "a")},
      {"bad base64 first",
       "-----BEGIN A-----\n!!!!\n-----END A-----\n-----BEGIN B-----\nYg==\n-----END B-----",
       Block("B", "b")},
      {"unterminated first", "-----BEGIN A-----\nYQ==\n-----BEGIN B-----\nYg==\n-----END B-----",
       Block("B", "b")},
      {"mismatched END first",
       "-----BEGIN A-----\nYQ==\n-----END B-----\n-----BEGIN C-----\nYw==\n-----END C-----",
       Block("C", "c")},
      {"none", "no block here", std::nullopt},
      {"empty", "", std::nullopt},
      {"BEGIN not at a line start", "x-----BEGIN X-----\naGk=\n-----END X-----", std::nullopt},
      {"END not at a line start", "-----BEGIN X-----\naGk= -----END X-----", std::nullopt},
      {"text after END", "-----BEGIN X-----\naGk=\n-----END X----- trailing", std::nullopt},
      {"END label differs", "-----BEGIN X-----\naGk=\n-----END Y-----", std::nullopt},
      {"END label longer", "-----BEGIN X-----\naGk=\n-----END XX-----", std::nullopt},
      {"unpadded", "-----BEGIN X-----\naGk\n-----END X-----", std::nullopt},
      {"data after padding", "-----BEGIN X-----\naGk=aGk=\n-----END X-----", std::nullopt},
      {"padding inside", "-----BEGIN X-----\na=k=\n-----END X-----", std::nullopt},
      {"dash in body", "-----BEGIN X-----\naGk=\n-\n-----END X-----", std::nullopt},
      {"bare markers", "-----BEGIN \n-----END \n", std::nullopt},
      {"BEGIN without dashes", "-----BEGIN X\naGk=\n-----END X-----", std::nullopt},
      {"headers up to the end", "-----BEGIN X-----\nA: b\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PemBlock> got = FirstPemBlock(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->label, c.want->label);
      EXPECT_EQ(got->bytes, c.want->bytes);
    }
  }
}

}  // namespace
}  // namespace vq::pki
