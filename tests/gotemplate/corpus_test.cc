// Runs template cases whose expected results come from Go's html/template
// (tools/template-oracle) through the engine, one test per case.
//
// The repository's cases (testdata/expected.json) always run, one test
// each; a missing or broken file fails. The shared reference corpus runs as
// well, as one test, when present: $TEMPLATE_CORPUS, else
// ../shared/template-corpus/cases.json beside the repository; without it
// that test is skipped, saying so once.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/template-oracle/driver/cases.h"

namespace {

using template_oracle::Case;

struct CaseFile {
  std::string path;
  std::vector<Case> cases;
  // Why the file gave no cases; empty when it did.
  std::string problem;
  // An absent optional file is skipped rather than failed.
  bool skip = false;
};

CaseFile Load(std::string path) {
  CaseFile f;
  f.path = std::move(path);
  if (auto err = template_oracle::ReadCases(f.path, f.cases)) {
    f.problem = *err;
  } else if (f.cases.empty()) {
    f.problem = f.path + " holds no cases";
  }
  for (const Case& c : f.cases) {
    if (!c.has_result) {
      f.problem = f.path + ": case " + c.name + " has no expected result";
      f.cases.clear();
      break;
    }
  }
  return f;
}

const CaseFile& RepoCases() {
  static const CaseFile kFile = Load(VQ_TEMPLATE_CASES);
  return kFile;
}

const CaseFile& SharedCases() {
  static const CaseFile kFile = [] {
    if (const char* env = std::getenv("TEMPLATE_CORPUS"); env != nullptr && *env != '\0') {
      return Load(env);  // asked for by name: it must be there
    }
    const std::string path = VQ_SHARED_TEMPLATE_CORPUS;
    if (!std::ifstream(path).good()) {
      CaseFile absent;
      absent.path = path;
      absent.problem = "shared template corpus not found at " + path +
                       " (set TEMPLATE_CORPUS to run it): skipped";
      absent.skip = true;
      return absent;
    }
    return Load(path);
  }();
  return kFile;
}

// The part of an error text that must match Go's. Parse errors and the
// escaper's errors match whole. Other execution errors match through their
// location ("template: NAME:LINE:COL: executing \"NAME\""); after it Go
// names runtime details (reflect type names, panic texts, its depth limit)
// that the engine words its own way.
std::string ComparedPart(const std::string& phase, const std::string& message) {
  if (phase == "exec" && !message.starts_with("html/template:")) {
    if (size_t at = message.find(" at <"); at != std::string::npos) {
      return message.substr(0, at);
    }
  }
  return message;
}

void CheckCase(const Case& c) {
  SCOPED_TRACE("case " + c.name + " (" + c.group + "), template:\n" + c.text);
  const template_oracle::Outcome got = template_oracle::Render(c);
  if (!c.want_error) {
    ASSERT_FALSE(got.failed) << "want output \"" << c.want << "\", got " << got.phase
                             << " error: " << got.message;
    EXPECT_EQ(got.output, c.want);
    return;
  }
  ASSERT_TRUE(got.failed) << "want a " << c.want_phase << " error (Go: " << c.want_message
                          << "), got output \"" << got.output << "\"";
  EXPECT_EQ(got.phase, c.want_phase) << "engine: " << got.message << "\nGo: " << c.want_message;
  if (!c.want_message.empty()) {
    EXPECT_EQ(ComparedPart(got.phase, got.message), ComparedPart(c.want_phase, c.want_message))
        << "engine: " << got.message << "\nGo:     " << c.want_message;
  }
}

std::vector<size_t> Indexes(const CaseFile& f) {
  std::vector<size_t> idx;
  idx.reserve(f.cases.size());
  for (size_t i = 0; i < f.cases.size(); ++i) {
    idx.push_back(i);
  }
  if (idx.empty()) {
    idx.push_back(0);  // one test that reports why there are no cases
  }
  return idx;
}

std::string TestName(const CaseFile& f, size_t i) {
  if (f.cases.empty()) {
    return "Unreadable";
  }
  std::string name = f.cases[i].name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) {
      ch = '_';
    }
  }
  return name;
}

class RepoCaseTest : public ::testing::TestWithParam<size_t> {};

TEST_P(RepoCaseTest, RendersAsGo) {
  const CaseFile& f = RepoCases();
  ASSERT_TRUE(f.problem.empty()) << "the repository's template cases: " << f.problem;
  CheckCase(f.cases[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Repo, RepoCaseTest, ::testing::ValuesIn(Indexes(RepoCases())),
                         [](const auto& info) { return TestName(RepoCases(), info.param); });

// One test for the whole shared corpus: test names are fixed when the binary
// is built, while $TEMPLATE_CORPUS is read when the tests run.
TEST(SharedCorpusTest, RendersAsGo) {
  const CaseFile& f = SharedCases();
  if (f.skip) {
    GTEST_SKIP() << f.problem;
  }
  ASSERT_TRUE(f.problem.empty()) << "the shared template corpus: " << f.problem;
  for (const Case& c : f.cases) {
    CheckCase(c);
  }
}

}  // namespace
