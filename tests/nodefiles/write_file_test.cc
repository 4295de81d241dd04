/*
 * Renders small templates into files on a fake host and checks the written text, the log and the
 * returned error. The output follows the rules of Go's html/template: printed values are escaped,
 * and even literal text is changed in places. Most tests go through Render, which writes the
 * template and then calls WriteFile; the failure table calls WriteFile itself, because one of its
 * cases needs the template to be absent.
 */
#include "nodefiles/internal/write_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "node_files_fixture.h"
#include "nodefiles/node_files.h"

namespace vq::nodefiles {
namespace {

using gotemplate::Value;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class WriteFileTest : public NodeFilesTest {
 protected:
  // Overwrites the template on each call, so a test may render more than once. The target's
  // directory must exist, as WriteFile does not create it.
  Error Render(std::string_view template_text, Value data,
               std::string write_path = "/etc/haproxy/out.cfg") {
    WriteTemplate(tpl_, template_text);
    return WriteFile(logs_.Log(), host_.Env(),
                     File{.path_to_template = tpl_,
                          .write_path = std::move(write_path),
                          .template_data = std::move(data)},
                     {.perm = 0644});
  }

  // The base class is constructed before this member, so its templates directory can be used here.
  // The file's base name turns up in the engine's messages.
  const std::string tpl_ = TemplatesDir() + "/out.cfg.gotpl";
};

TEST_F(WriteFileTest, PrintedValuesAreEscapedForHtmlText) {
  // The zero byte is appended as a single character, since inside the literal it would end the
  // text. It comes out as U+FFFD, while the accented letter passes unchanged.
  const std::string value = std::string("a&b+c\"d'e<f>g") + '\0' + "h é";
  ASSERT_TRUE(Render("v={{.}}\n", Value(value)).ok());
  EXPECT_EQ(Read("/etc/haproxy/out.cfg"), "v=a&amp;b&#43;c&#34;d&#39;e&lt;f&gt;g\uFFFDh é\n");
}

TEST_F(WriteFileTest, LiteralTextPassesExceptALooseLessThanAndComments) {
  // A "<" followed by a space opens no tag and is escaped; the comment disappears together with
  // its markers, and the doctype is kept.
  ASSERT_TRUE(Render("a < b\n<!-- dropped -->x = {{.}}\n<!DOCTYPE html>\n", Value(1)).ok());
  EXPECT_EQ(Read("/etc/haproxy/out.cfg"), "a &lt; b\nx = 1\n<!DOCTYPE html>\n");
}

TEST_F(WriteFileTest, ScalarsPrintAsGoPrintsThem) {
  Value data = Value::Record({{"Int", Value(int64_t{-42})},
                              {"Yes", Value(true)},
                              {"No", Value(false)},
                              {"List", Value::MakeStringList({"a", "b"})}});
  // A list prints in Go's manner, in brackets with blanks and no commas.
  ASSERT_TRUE(Render("{{.Int}} {{.Yes}} {{.No}} {{.List}}", data).ok());
  EXPECT_EQ(Read("/etc/haproxy/out.cfg"), "-42 true false [a b]");
}

TEST_F(WriteFileTest, EmptyTemplateWritesAnEmptyFile) {
  // The old content makes the difference visible between writing an empty file and writing
  // nothing.
  host_.WriteFile("/etc/haproxy/out.cfg", "old");
  ASSERT_TRUE(Render("", Value()).ok());
  EXPECT_EQ(Read("/etc/haproxy/out.cfg"), "");
}

// Each failure is logged once with the node's paths and leaves an existing target
// as it was. A template's failure names it as data, with the engine's line where
// the engine gives one.
TEST_F(WriteFileTest, FailuresAreLoggedAndLeaveTheTargetUntouched) {
  const struct {
    const char* name;
    const char* template_text;  // nullptr: no template file
    const char* write_path;
    std::string log_message;
    std::string error_start;
    int template_line;  // -1: no template failure
  } cases[] = {
      {"missing template", nullptr, "/etc/haproxy/out.cfg", "failed to parse template " + tpl_,
       "open " + tpl_ + ": no such file or directory", 0},
      {"parse error names the base name", "x\n{{.A", "/etc/haproxy/out.cfg",
       "failed to parse template " + tpl_, "template: out.cfg.gotpl:2:", 2},
      {"unknown field", "x\n\n{{.Nope}}", "/etc/haproxy/out.cfg", "failed to execute template",
       "template: out.cfg.gotpl:3:", 3},
      {"unclosed tag", "<a href=\"{{.A}}", "/etc/haproxy/out.cfg", "failed to execute template",
       "html/template:out.cfg.gotpl:", 0},
      {"missing parent directory", "x", "/etc/nowhere/out.cfg",
       "failed to write file /etc/nowhere/out.cfg", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, because the check below expects exactly one line.
    testing::LogCapture logs;
    host_.WriteFile("/etc/haproxy/out.cfg", "old");
    // Takes away the previous case's template; in the first round there is none, which remove
    // accepts without an error.
    std::filesystem::remove(tpl_);
    if (c.template_text != nullptr) {
      WriteTemplate(tpl_, c.template_text);
    }
    Error err = WriteFile(logs.Log(), host_.Env(),
                          File{.path_to_template = tpl_,
                               .write_path = c.write_path,
                               .template_data = Value::Record({{"A", Value("a")}})},
                          {.perm = 0644});
    ASSERT_FALSE(err.ok());
    // An empty start matches any message, so the write failure's text is checked only through its
    // log line.
    EXPECT_THAT(err.Message(), StartsWith(c.error_start));
    EXPECT_THAT(logs.Lines(), ElementsAre("error|" + c.log_message + "|error=" + err.Message()));
    EXPECT_EQ(Read("/etc/haproxy/out.cfg"), "old");
    // A failed write must not leave the missing parent directory behind.
    EXPECT_FALSE(Exists("/etc/nowhere"));
    std::optional<TemplateFailure> at = FindTemplateFailure(err);
    if (c.template_line < 0) {
      EXPECT_FALSE(at.has_value());
    } else {
      ASSERT_TRUE(at.has_value());
      // The failure carries the template's full path, although the engine's message has just the
      // base name.
      EXPECT_EQ(at->path, tpl_);
      EXPECT_EQ(at->line, c.template_line);
    }
  }
}

}  // namespace
}  // namespace vq::nodefiles
