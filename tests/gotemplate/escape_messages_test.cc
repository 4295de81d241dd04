// The escaping errors of the reference corpus word their messages exactly as
// Go's html/template does, location included. (The corpus runner compares
// only the phase of errors; this checks the texts of the escaper's own.)
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "gotemplate/template.h"

namespace gotemplate {
namespace {

TEST(EscapeMessagesTest, MatchGoForCorpusEscapingErrors) {
  std::ifstream in(std::string(VQ_REPO_ROOT) + "/../shared/template-corpus/cases.json");
  if (!in) {
    in.open("/work/shared/template-corpus/cases.json");
  }
  if (!in) {
    GTEST_SKIP() << "reference corpus not found";
  }
  const nlohmann::json cases = nlohmann::json::parse(in);
  int checked = 0;
  for (const auto& c : cases) {
    if (!c.contains("error")) {
      continue;
    }
    const std::string want = c["error"]["go_message"];
    if (!want.starts_with("html/template:")) {
      continue;
    }
    const std::string file = c["file"];
    TemplateSet set;
    ASSERT_FALSE(set.Parse(file, c["template"].get<std::string>())) << c["name"];
    std::string out;
    // The analysis fails before anything is evaluated, so the data does not
    // matter.
    auto err = set.Execute(file, Value(), out);
    ASSERT_TRUE(err.has_value()) << c["name"];
    EXPECT_EQ(err->phase(), Error::Phase::kExec) << c["name"];
    EXPECT_EQ(err->message(), want) << c["name"];
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// Quoted template text in escaping errors reads as Go's %q and %.32q give it:
// escapes by rune, and a cut after 32 runes rather than 32 bytes.
TEST(EscapeMessagesTest, QuoteTemplateTextAsGoDoes) {
  std::string forty;
  for (int i = 0; i < 40; ++i) {
    forty += "\u00e9";
  }
  // The cut counts the blank before the attribute name too.
  const std::string thirty_two = " " + forty.substr(0, 31 * 2);
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"<a b\x07\u00e9\xff\"c>", "\"\\\"\" in attribute name: \" b\\a\u00e9\\xff\\\"c>\""},
      {"<a " + forty + "\"c>", "\"\\\"\" in attribute name: \"" + thirty_two + "\""},
      {"<a b=c\x0b'd>", "\"'\" in unquoted attr: \"c\\v'd\""},
  };
  for (const auto& c : cases) {
    TemplateSet set;
    ASSERT_FALSE(set.Parse("t", c.text)) << c.text;
    std::string out;
    auto err = set.Execute("t", Value(), out);
    ASSERT_TRUE(err.has_value()) << c.text;
    EXPECT_EQ(err->message(), "html/template:t:1:0: " + c.want);
  }
}

// A break or continue that leaves a loop body in another context names
// itself in the error.
TEST(EscapeMessagesTest, NameTheLoopExitThatDisagrees) {
  for (const std::string keyword : {"break", "continue"}) {
    TemplateSet set;
    ASSERT_FALSE(set.Parse("t", "{{range .}}<a{{if .}}{{" + keyword + "}}{{end}}>{{end}}"));
    std::string out;
    auto err = set.Execute("t", Value::MakeList({Value(true)}), out);
    ASSERT_TRUE(err.has_value()) << keyword;
    EXPECT_EQ(err->message(), "html/template:t:1:23: at range loop " + keyword +
                                  ": {{range}} branches end in different contexts: {stateText "
                                  "delimNone urlPartNone jsCtxRegexp attrNone elementNone "
                                  "<nil>}, {stateTag delimNone urlPartNone jsCtxRegexp attrNone "
                                  "elementNone <nil>}")
        << keyword;
  }
}

}  // namespace
}  // namespace gotemplate
