// Contextual escaping through the public API: how templates are rewritten,
// which templates are refused, and how analyses of several templates of one
// set share their results.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gotemplate/template.h"
#include "gotemplate/value.h"

namespace gotemplate {
namespace {

// Renders `text` as the template "t" with `data`: the output, or the text
// of the error that stopped it.
std::string Render(std::string_view text, const Value& data) {
  // A new set for every call keeps the analysis of one table row from reaching the next, and an
  // HTML set that has executed would refuse a further Parse.
  TemplateSet set;
  // Parse and Execute return an engaged optional on failure. Both messages come back in the place
  // of the output, so a row that fails by surprise shows its error text in the mismatch, but a
  // caller can't tell from the string alone which phase failed.
  if (auto err = set.Parse("t", text)) {
    return err->message();
  }
  std::string out;
  if (auto err = set.Execute("t", data, out)) {
    return err->message();
  }
  return out;
}

// The views must point at storage that outlives the table. String literals do; a string built by
// concatenation would dangle, which is why tests with built texts declare their own struct. The
// name serves only to label a failed row.
struct Case {
  std::string_view name;
  std::string_view text;
  Value data;
  std::string_view want;
};

TEST(EscapeTemplateTest, RendersValuesForTheirContext) {
  const Value rec = Value::Record({{"C", Value(true)}, {"V", Value("a b")}});
  // Same V as in rec, so the two rows that share a template differ by the branch taken and nothing
  // else.
  const Value off = Value::Record({{"C", Value(false)}, {"V", Value("a b")}});
  // The expected text shows which escapers ran. In an unquoted attribute the space of "a b"
  // becomes &#32;, since a raw space would end the value. With urlquery in a query, "a b/" first
  // becomes a+b%2F, and the attribute step then turns the plus into &#43;. With html in a quoted
  // attribute, <'+ becomes &lt;&#39;+ once: the ampersands aren't escaped again and the plus stays
  // bare. A value inside a comment vanishes together with the comment.
  const std::vector<Case> cases = {
      {"nudged branch joins unnudged", "<p title={{if .C}}{{.V}}{{end}}>", rec,
       "<p title=a&#32;b>"},
      {"nudged branch not taken", "<p title={{if .C}}{{.V}}{{end}}>", off, "<p title=>"},
      {"recursive template",
       "{{define \"r\"}}{{if .}}<b>{{.A}}{{template \"r\" .R}}</b>{{end}}"
       "{{end}}{{template \"r\" .}}",
       Value::MakeMap(
           {{"A", Value("x<")}, {"R", Value::MakeMap({{"A", Value("y")}, {"R", Value()}})}}),
       "<b>x&lt;<b>y</b></b>"},
      {"comments in attribute values stay", "<a onclick=\"f() /* c */\" style='/* d */'>", Value(),
       "<a onclick=\"f() /* c */\" style='/* d */'>"},
      {"html in quoted attribute merges", "<a title=\"{{html .}}\">", Value("<'+"),
       "<a title=\"&lt;&#39;+\">"},
      {"urlquery in URL query", "<a href=\"/q?x={{urlquery .}}\">", Value("a b/"),
       "<a href=\"/q?x=a&#43;b%2F\">"},
      {"nil through html prints <nil>", "{{html .}}|{{.}}", Value(), "&lt;nil&gt;|"},
      {"break leaves the loop in text",
       "{{range .}}{{if eq . 2}}{{break}}{{end}}<i>{{.}}</i>{{end}}",
       Value::MakeList({Value(1), Value(2), Value(3)}), "<i>1</i>"},
      // The attribute is read decoded: &quot; opens a JS string.
      {"entity-quoted JS string in attribute", "<a onclick=\"alert(&quot;{{.}}&quot;)\">",
       Value("x\"y<"), "<a onclick=\"alert(&quot;x\\u0022y\\u003c&quot;)\">"},
      {"value in HTML comment", "a<!--{{.}}-->b", Value("x"), "ab"},
      {"value in JS line comment", "<script>x=1;// {{.}}\ny=2</script>", Value("v"),
       "<script>x=1;\ny=2</script>"},
      {"value after JS division", "<script>var a = b / {{.}} / 2;</script>", Value(4),
       "<script>var a = b /  4  / 2;</script>"},
      {"value in CSS comment", "<style>/* {{.}} */p{}</style>", Value("v"), "<style>  p{}</style>"},
      // The type is judged from the template text alone, here empty: no script.
      {"type attribute of script", "<script type=\"{{.}}\">{{.}}</script>", Value("text/x"),
       "<script type=\"text/x\">text/x</script>"},
  };
  // EXPECT rather than ASSERT, so one wrong row doesn't hide the rows after it.
  for (const Case& c : cases) {
    EXPECT_EQ(Render(c.text, c.data), c.want) << c.name;
  }
}

TEST(EscapeTemplateTest, EscapesEveryControlCharacterInJsStringsAndRegexps) {
  // Controls below U+0020 never stay raw in a JS string or regexp literal,
  // in a script element or an event handler; DEL passes.
  const Value data("\x01\x07\x08\x0b\x0e\x1b\x1f\x7f|\t\n\f\r|\u2028\u2029");
  // The expected text is an owning string here because it is put together from tail at run time; a
  // view of that temporary would dangle.
  struct JsCase {
    std::string_view text;
    std::string want;
  };
  const std::string tail = R"js(\u0001\u0007\u0008\u000b\u000e\u001b\u001f)js"
                           "\x7f";
  // Rows differ after tail. A bar is plain in a string but an operator in a regexp, so the regexp
  // rows expect \| where the string rows expect a bare one. In the last row the template has no
  // quotes around the action: those in the output come from the escaper, which writes a whole JS
  // value and not the inside of a literal.
  const std::vector<JsCase> cases = {
      {"<script>var x = \"{{.}}\";</script>",
       "<script>var x = \"" + tail + R"js(|\t\n\f\r|\u2028\u2029";</script>)js"},
      {"<script>var x = '{{.}}';</script>",
       "<script>var x = '" + tail + R"js(|\t\n\f\r|\u2028\u2029';</script>)js"},
      {"<script>var x = /{{.}}/;</script>",
       "<script>var x = /" + tail + R"js(\|\t\n\f\r\|\u2028\u2029/;</script>)js"},
      {"<a onclick=\"f('{{.}}')\">",
       "<a onclick=\"f('" + tail + R"js(|\t\n\f\r|\u2028\u2029')">)js"},
      {"<a onclick='f(\"{{.}}\")'>",
       "<a onclick='f(\"" + tail + R"js(|\t\n\f\r|\u2028\u2029")'>)js"},
      {"<a onclick=\"f(/{{.}}/)\">",
       "<a onclick=\"f(/" + tail + R"js(\|\t\n\f\r\|\u2028\u2029/)">)js"},
      // A JS value is JSON: U+000C as \u000c.
      {"<script>var x = {{.}};</script>",
       "<script>var x = \"" + tail + R"js(|\t\n\u000c\r|\u2028\u2029";</script>)js"},
  };
  // With no name field, the template text labels the row.
  for (const JsCase& c : cases) {
    EXPECT_EQ(Render(c.text, data), c.want) << c.text;
  }
}

TEST(EscapeTemplateTest, AttributeNamesFromValuesAreLowerCasedAsGoDoes) {
  // Only what lower-cases to ASCII letters and digits passes, and then only
  // a name that holds no script, URL or other special content.
  struct NameCase {
    std::string_view name;
    std::string_view want;
  };
  const NameCase cases[] = {
      {"\u0130d", "<a id=\"x\">"},  // U+0130 lower-cases to 'i'
      {"\u0130", "<a i=\"x\">"},
      {"D\u0130r", "<a dir=\"x\">"},
      {"\u212Aind", "<a kind=\"x\">"},  // KELVIN SIGN lower-cases to 'k'
      {"\u212Aeytype", "<a ZgotmplZ=\"x\">"},
      {"oncl\u0130ck", "<a ZgotmplZ=\"x\">"},
      {"\u00d6N", "<a ZgotmplZ=\"x\">"},
      {"\u0131", "<a ZgotmplZ=\"x\">"},  // dotless i stays non-ASCII
      {"\u017Frc", "<a ZgotmplZ=\"x\">"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(Render("<a {{.}}=\"x\">", Value(c.name)), c.want) << c.name;
  }
}

TEST(EscapeTemplateTest, ReadsNamesInTemplatesWithGoCaseMappings) {
  const Value url("javascript:x<");
  const std::vector<Case> cases = {
      {"U+0130 in an attribute name makes it a URL attribute", "<a ur\u0130=\"{{.}}\">", url,
       "<a ur\u0130=\"#ZgotmplZ\">"},
      {"U+0130 in a script type", "<script type=\"text/javascr\u0130pt\">var a = {{.}};</script>",
       url, "<script type=\"text/javascr\u0130pt\">var a = \"javascript:x\\u003c\";</script>"},
      {"no-break space around a script type",
       "<script type=\"text/javascript\u00a0\">var a = {{.}};</script>", url,
       "<script type=\"text/javascript\u00a0\">var a = \"javascript:x\\u003c\";</script>"},
      {"em space before a script type", "<script type=\"\u2003module\">var a = {{.}};</script>",
       url, "<script type=\"\u2003module\">var a = \"javascript:x\\u003c\";</script>"},
      {"long s folds with s in a URL scheme", "<a href=\"{{.}}\">", Value("http\u017F://x"),
       "<a href=\"http%c5%bf://x\">"},
      {"long s in an unsafe scheme", "<a href=\"{{.}}\">", Value("java\u017Fcript:x"),
       "<a href=\"#ZgotmplZ\">"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Render(c.text, c.data), c.want) << c.name;
  }
}

// Parse accepts every one of these texts; the analysis at Execute refuses them, untaken branches
// included. Lines count from 1 and columns from 0: in the first row "<script>var s = `{{" is 19
// characters, so the dot is at 1:19. A range body is analysed again from the context in which it
// ended. For "\n<b" the first pass ends inside the tag, and the second reads the same text as
// attribute names and stops at "<"; the line given is that of the range.
TEST(EscapeTemplateTest, RefusesUnsafeTemplatesAtExecution) {
  // Errors give the place of the node at fault, an action or a branch. Errors
  // in literal text name the root template alone, or the line of the range
  // that re-enters the text.
  const std::vector<Case> cases = {
      {"value in JS template literal", "<script>var s = `{{.}}`;</script>", Value("x"),
       "html/template:t:1:19: {{.}} appears in a JS template literal"},
      {"slash after ambiguous branch", "<script>{{if .}}x = 1{{end}}/a/</script>", Value(true),
       "html/template:t: '/' could start a division or regexp: \"/a/\""},
      {"value inside a regexp charset", "<script>var re = /[{{.}}]/;</script>", Value("x"),
       "html/template:t: unfinished JS regexp charset: \"[\""},
      {"html before another command", "{{html . | print}}", Value("x"),
       "html/template:t:1:2: predefined escaper \"html\" disallowed in template"},
      {"urlquery before html", "{{. | urlquery | html}}", Value("x"),
       "html/template:t:1:2: predefined escaper \"urlquery\" disallowed in template"},
      {"html in unquoted attribute", "<a title={{html .}}>", Value("x"),
       "html/template:t:1:11: predefined escaper \"html\" disallowed in template"},
      {"quote in unquoted attribute", "<a b=c'd>", Value(),
       "html/template:t: \"'\" in unquoted attr: \"c'd\""},
      {"text error inside a branch", "{{if .}}\n\n<a b=c'd>{{end}}", Value(true),
       "html/template:t: \"'\" in unquoted attr: \"c'd\""},
      {"missing template in untaken branch", "{{if false}}{{template \"nope\"}}{{end}}ok", Value(),
       "html/template:t:1:23: no such template \"nope\""},
      {"break in a tag", "{{range .}}<a {{if .}}{{break}}{{end}}>{{end}}",
       Value::MakeList({Value(true)}),
       "html/template:t:1:24: at range loop break: {{range}} branches end in different "
       "contexts: {stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}, "
       "{stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"partial escape in JS string", "<script>var s = \"\\{{.}}\";</script>", Value("x"),
       "html/template:t: unfinished escape sequence in JS string: \"\\\\\""},
      {"text error in a called template", "{{define \"u\"}}<a b=c'd>{{end}}x\n{{template \"u\"}}",
       Value(), "html/template:t: \"'\" in unquoted attr: \"c'd\""},
      {"text error on range re-entry", "\n\n{{range .}}\n<b{{end}}", Value::MakeList({Value(1)}),
       "html/template:t:3: on range loop re-entry: \"<\" in attribute name: \"\\n<b\""},
      {"inner range re-entry", "{{range .}}{{range .}}<b{{end}}{{end}}",
       Value::MakeList({Value(1)}),
       "html/template:t:1: on range loop re-entry: \"<\" in attribute name: \"<b\""},
      {"branch error in a range", "{{range .}}\n{{range .}}{{if .}}<a{{end}}{{end}}{{end}}",
       Value::MakeList({Value(1)}),
       "html/template:t:2:16: {{if}} branches end in different contexts: {stateTag delimNone "
       "urlPartNone jsCtxRegexp attrNone elementNone <nil>}, {stateText delimNone urlPartNone "
       "jsCtxRegexp attrNone elementNone <nil>}"},
  };
  for (const Case& c : cases) {
    // Render would not do here, as it returns parse and execution errors alike and drops the phase
    // and the partial output.
    TemplateSet set;
    // A parse error would make the checks below meaningless, so the row has to get past Parse
    // first.
    ASSERT_FALSE(set.Parse("t", c.text)) << c.name;
    std::string out;
    const std::optional<Error> err = set.Execute("t", c.data, out);
    ASSERT_TRUE(err.has_value()) << c.name;
    EXPECT_EQ(err->phase(), Error::Phase::kExec) << c.name;
    EXPECT_EQ(err->message(), c.want) << c.name;
    // The analysis finishes before anything is written. Literal text ahead of the fault, such as
    // "<script>var s = ", must not reach the output.
    EXPECT_EQ(out, "") << c.name;
  }
}

TEST(EscapeTemplateTest, TemplateCalledInSeveralContextsFromSeveralRoots) {
  // The order of the four runs below is what is tested: all of them share this set, and with it
  // the trees rewritten by earlier runs.
  TemplateSet set;
  ASSERT_FALSE(set.Parse("f",
                         "{{define \"u\"}}{{urlquery .}}{{end}}"
                         "{{define \"a\"}}<a href=\"/x?q={{template \"u\" .}}\">{{end}}"
                         "{{define \"b\"}}<a href=\"/y?q={{template \"u\" .}}\">{{end}}"));
  const Value data("a b");
  std::string out;
  ASSERT_FALSE(set.Execute("a", data, out));
  EXPECT_EQ(out, "<a href=\"/x?q=a&#43;b\">");
  // "b" reuses the copy of "u" escaped for the query part; escaping it a
  // second time would put urlquery in the middle of its pipeline.
  out.clear();
  ASSERT_FALSE(set.Execute("b", data, out));
  EXPECT_EQ(out, "<a href=\"/y?q=a&#43;b\">");
  // Emptied between runs, so that each comparison sees the text of one run alone.
  out.clear();
  // Run as a root, "u" starts in plain text, not in a URL query, so it needs an analysis apart
  // from the copy made for "a" and "b". The plus that urlquery produces is still HTML-escaped to
  // &#43;.
  ASSERT_FALSE(set.Execute("u", data, out));
  EXPECT_EQ(out, "a&#43;b");
  out.clear();
  // A root that was already rewritten must give the same text again. Another round of escapers
  // would turn the ampersand of &#43; into &amp;.
  ASSERT_FALSE(set.Execute("a", data, out));
  EXPECT_EQ(out, "<a href=\"/x?q=a&#43;b\">");
}

TEST(EscapeTemplateTest, FailedAnalysisLeavesNothingHalfDone) {
  // "bad" reaches "v" in plain text before it fails; "good" must still get
  // "v" escaped rather than reuse the abandoned analysis.
  TemplateSet set;
  // "bad" leaves its href open, which shows only at its end, after the call of "v" has been
  // analysed.
  ASSERT_FALSE(set.Parse("f",
                         "{{define \"v\"}}{{.}}{{end}}"
                         "{{define \"bad\"}}{{template \"v\" .}}<a href=\"{{end}}"
                         "{{define \"good\"}}<p>{{template \"v\" .}}</p>{{end}}"));
  // The "<" reveals whether "v" got its escaper: without one, "good" would print it raw.
  const Value data("x<");
  std::string out;
  const std::string bad_message =
      "html/template:bad: ends in a non-text context: {stateURL delimDoubleQuote urlPartNone "
      "jsCtxRegexp attrURL elementNone <nil>}";
  auto err = set.Execute("bad", data, out);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->phase(), Error::Phase::kExec);
  EXPECT_EQ(err->message(), bad_message);
  out.clear();
  // Has to run after "bad" has failed in the same set; in a set of its own it would prove nothing.
  ASSERT_FALSE(set.Execute("good", data, out));
  EXPECT_EQ(out, "<p>x&lt;</p>");
  // The failure sticks to its template.
  out.clear();
  err = set.Execute("bad", data, out);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), bad_message);
}

TEST(EscapeTemplateTest, BoundsTheWorkOfTheAnalysis) {
  // Each range body is analysed twice: 40 nested ranges would take 2^40 steps.
  std::string deep;
  for (int i = 0; i < 40; ++i) {
    deep += "{{range .}}";
  }
  deep += "x";
  for (int i = 0; i < 40; ++i) {
    deep += "{{end}}";
  }
  // Each "{{range .}}" is 11 characters, so 40 of them put the "x" at column 440, the innermost
  // body. The list is empty and no loop would run: the limit is on the analysis, whatever the
  // data.
  EXPECT_EQ(Render(deep, Value::MakeList({})),
            "html/template:t:1:440: template is too complex to escape");

  std::string shallow;
  // Eight levels make about 2^8 = 256 passes over the innermost body, which must stay within the
  // limit.
  for (int i = 0; i < 8; ++i) {
    shallow += "{{range .}}";
  }
  shallow += "<b>{{.}}</b>";
  for (int i = 0; i < 8; ++i) {
    shallow += "{{end}}";
  }
  // Nothing to iterate, so success is the empty string; Render would return the message if the
  // limit were hit.
  EXPECT_EQ(Render(shallow, Value::MakeList({})), "");

  // A chain of template calls deeper than the analysis allows.
  std::string chain;
  // Each template calls the next, so the depth grows by one per definition while every body is
  // analysed in one short step. The depth limit is reached, not the limit on work.
  for (int i = 0; i < 1200; ++i) {
    chain += "{{define \"t" + std::to_string(i) + "\"}}{{template \"t" + std::to_string(i + 1) +
             "\"}}{{end}}";
  }
  chain += "{{define \"t1200\"}}end{{end}}{{template \"t0\"}}";
  // The root and t0 to t998 fill the 1000 levels, so the call of "t999" is refused. Column 42724
  // is where its name stands inside the definition of t998, the whole chain being one line.
  EXPECT_EQ(Render(chain, Value()),
            "html/template:t:1:42724: exceeded maximum template depth (1000) escaping \"t999\"");
}

TEST(EscapeTemplateTest, ErrorTextsNameTheProblem) {
  TemplateSet set;
  // One branch ends in the path of the URL and the other in its query, which need different
  // escaping. The branches may still join; the error comes with the value placed after them, at
  // column 41.
  ASSERT_FALSE(set.Parse("page", "<a href=\"{{if .}}/p{{else}}/s?q={{end}}{{.}}\">"));
  std::string out;
  auto err = set.Execute("page", Value("x"), out);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(),
            "html/template:page:1:41: {{.}} appears in an ambiguous context within a URL");

  // Every message gets a set of its own, because an HTML set takes no Parse once it has executed.
  TemplateSet branches;
  ASSERT_FALSE(branches.Parse("page", "{{if .}}<a href=\"{{else}}<b>{{end}}x"));
  err = branches.Execute("page", Value(true), out);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(),
            "html/template:page:1:5: {{if}} branches end in different contexts: {stateURL "
            "delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}, {stateText "
            "delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}");

  // The first pass of the body ends inside the quoted title. On the second, the quote of title="
  // closes that value, so the action lands among attribute names and the two ends disagree:
  // stateAttr against stateAttrName.
  TemplateSet loop;
  ASSERT_FALSE(loop.Parse("page",
                          "{{define \"row\"}}\n{{range .}}<a title=\"{{.}}{{end}}\">"
                          "{{end}}{{template \"row\" .}}"));
  err = loop.Execute("page", Value::MakeList({Value("x")}), out);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(),
            "html/template:page:2:8: on range loop re-entry: {{range}} branches end in different "
            "contexts: {stateAttr delimDoubleQuote urlPartNone jsCtxRegexp attrNone elementNone "
            "<nil>}, {stateAttrName delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}");

  // The fault is the end of the text, not a node, so the message has no line or column.
  TemplateSet open;
  ASSERT_FALSE(open.Parse("page", "<p title=\"x"));
  err = open.Execute("page", Value(), out);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(),
            "html/template:page: ends in a non-text context: {stateAttr delimDoubleQuote "
            "urlPartNone jsCtxRegexp attrNone elementNone <nil>}");
}

}  // namespace
}  // namespace gotemplate
