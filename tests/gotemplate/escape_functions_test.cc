// The escaper and filter functions on their own: what each does to text.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "gotemplate/internal/html/content.h"
#include "gotemplate/internal/html/css.h"
#include "gotemplate/internal/html/entities.h"
#include "gotemplate/internal/html/html_escapers.h"
#include "gotemplate/internal/html/js.h"
#include "gotemplate/internal/html/js_value.h"
#include "gotemplate/internal/html/url.h"

namespace gotemplate::html {
namespace {

// One row of the table below. The functions share this signature, so a plain function pointer can
// select one per row; name only labels a failure. Input is a string_view so that a row can hold
// NUL bytes by giving an explicit length.
struct Case {
  std::string (*fn)(std::string_view);
  std::string_view name;
  std::string_view in;
  std::string_view want;
};

TEST(EscapeFunctionsTest, TextEscapers) {
  const std::vector<Case> cases = {
      {HtmlEscape, "html", "a&b<c>d\"e'f+g", "a&amp;b&lt;c&gt;d&#34;e&#39;f&#43;g"},
      {HtmlEscape, "html NUL", std::string_view("x\0y", 3), "x\uFFFDy"},
      {HtmlEscape, "html other", "=`/ \t\u00e9\u2028", "=`/ \t\u00e9\u2028"},
      {HtmlNospaceEscape, "nospace", "a b=c`d\te'f\"g", "a&#32;b&#61;c&#96;d&#9;e&#39;f&#34;g"},
      {HtmlNospaceEscape, "nospace NUL and nonchars", std::string_view("\0\uFDD0\uFFFE", 7),
       "&#xfffd;&#xfdd0;&#xfffe;"},
      {HtmlNospaceEscape, "nospace invalid byte", "a\xff", "a&#xfffd;"},
      {HtmlNameFilter, "name plain", "Checked", "checked"},
      {HtmlNameFilter, "name event", "onclick", "ZgotmplZ"},
      {HtmlNameFilter, "name url", "href", "ZgotmplZ"},
      {HtmlNameFilter, "name style", "style", "ZgotmplZ"},
      {HtmlNameFilter, "name blank", "a b", "ZgotmplZ"},
      {HtmlNameFilter, "name dash", "data-x", "ZgotmplZ"},
      {HtmlNameFilter, "name empty", "", "ZgotmplZ"},
      {JsStrEscape, "jsstr", "a\"b'c</script>\nd&e+f\\g/h`",
       "a\\u0022b\\u0027c\\u003c\\/script\\u003e\\nd\\u0026e\\u002bf\\\\g\\/h\\u0060"},
      {JsStrEscape, "jsstr controls", std::string_view("\0\t\v\f\r\u2028\u2029", 11),
       "\\u0000\\t\\u000b\\f\\r\\u2028\\u2029"},
      {JsRegexpEscape, "regexp", "a.b/c*d(e)[f]{g}|h^$?+-",
       "a\\.b\\/c\\*d\\(e\\)\\[f\\]\\{g\\}\\|h\\^\\$\\?\\u002b\\-"},
      {JsRegexpEscape, "regexp empty", "", "(?:)"},
      {CssEscape, "css", "a\"b\\c d&e", "a\\22 b\\\\c d\\26 e"},
      {CssEscape, "css end", "x<", "x\\3c "},
      {CssEscape, "css no space before other", "(z", "\\28z"},
      {CssValueFilter, "cssv color", "red", "red"},
      {CssValueFilter, "cssv quantity", "1px 2px", "1px 2px"},
      {CssValueFilter, "cssv hash", "#888", "#888"},
      {CssValueFilter, "cssv breakout", "x;}body{", "ZgotmplZ"},
      {CssValueFilter, "cssv expression", "expression(1)", "ZgotmplZ"},
      {CssValueFilter, "cssv escaped expression", "e\\78 pression", "ZgotmplZ"},
      {CssValueFilter, "cssv moz-binding", "-moz-binding", "ZgotmplZ"},
      {CssValueFilter, "cssv comment", "a--b", "ZgotmplZ"},
      {CssValueFilter, "cssv decoded", "\\72 ed", "red"},
      {UrlFilter, "url http", "http://x/y", "http://x/y"},
      {UrlFilter, "url mailto", "MAILTO:a@b", "MAILTO:a@b"},
      {UrlFilter, "url javascript", "javascript:alert(1)", "#ZgotmplZ"},
      {UrlFilter, "url relative colon", "/a:b", "/a:b"},
      {UrlEscape, "urlescape", "a b&c/d?e=f+g%41~", "a%20b%26c%2fd%3fe%3df%2bg%2541~"},
      {UrlNormalize, "urlnorm", "/a b/\u00e9?q=<1>&r=%41%zz'()",
       "/a%20b/%c3%a9?q=%3c1%3e&r=%41%25zz%27%28%29"},
      {SrcsetFilterAndEscape, "srcset", "/a.png 1x, /b b.png 2x, javascript:x 3x",
       "/a.png 1x,#ZgotmplZ,#ZgotmplZ"},
      {SrcsetFilterAndEscape, "srcset widths", " /a%zz.png 100w ,/c.png",
       " /a%25zz.png 100w ,/c.png"},
      {SrcsetFilterAndEscape, "srcset bad metadata", "/a.png 1.5x", "#ZgotmplZ"},
      {HtmlUnescape, "unescape named", "a &quot;b&quot; &amp;&lt;&gt;&apos;", "a \"b\" &<>'"},
      {HtmlUnescape, "unescape numeric", "&#34;&#x27;&#X3c;&#128;&#0;", "\"'<\u20AC\uFFFD"},
      {HtmlUnescape, "unescape legacy prefix", "&ampx &notin &lpar;", "&x \u00ACin ("},
      {HtmlUnescape, "unescape unknown", "&nosuch; & &#; &#x;", "&nosuch; & &#; \uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.fn(c.in), c.want) << c.name;
  }
}

// Values written into a script become JSON text that is also valid JavaScript. Numbers, booleans
// and null are padded with blanks so they cannot join a neighbouring word, while strings, lists
// and objects bring their own delimiters.
TEST(EscapeFunctionsTest, JsValuesAreJson) {
  struct JsCase {
    Value v;
    std::string_view want;
  };
  // Map keys come out sorted, so k, j is written as j, k, but a Record keeps its given order B, A.
  // Doubles use plain digits from 1e-6 up to just below 1e21 and an exponent outside that range.
  // Bytes become base64. NaN has no JSON form, so the reason is put in a comment followed by null,
  // which leaves the script a valid expression.
  const std::vector<JsCase> cases = {
      {Value("x</script>&'"), "\"x\\u003c/script\\u003e\\u0026'\""},
      {Value(int64_t{-7}), " -7 "},
      {Value(true), " true "},
      {Value(), " null "},
      {Value::NoValue(), " null "},
      {Value(2.5), " 2.5 "},
      {Value(1000000.0), " 1000000 "},
      {Value(1e21), " 1e+21 "},
      // Shortest digits, then zeros: not the exact integer value.
      {Value(-1.4622343008676468e+20), " -146223430086764680000 "},
      {Value(9.999999999999999e20), " 999999999999999900000 "},
      {Value(1e-6), " 0.000001 "},
      {Value(1.5e-7), " 1.5e-7 "},
      {Value(-0.0), " -0 "},
      {Value::MakeStringList({"p", "q"}), "[\"p\",\"q\"]"},
      {Value::NilStringList(), " null "},
      {Value::MakeMap({{"k", Value(1)}, {"j", Value::MakeList({Value(true)})}}),
       "{\"j\":[true],\"k\":1}"},
      {Value::Record({{"B", Value("x")}, {"A", Value()}}), "{\"B\":\"x\",\"A\":null}"},
      {Value::Bytes("hi!?"), "\"aGkhPw==\""},
      {Value("\t\n\x01\u2028\xff"), "\"\\t\\n\\u0001\\u2028\\ufffd\""},
      {Value(std::numeric_limits<double>::quiet_NaN()), " /* json: unsupported value: NaN */null "},
  };
  for (const JsCase& c : cases) {
    // JsValEscape takes a list of arguments, so the single value is wrapped in an array.
    const Value args[] = {c.v};
    // The rows have no name, so the expected text serves as the label.
    EXPECT_EQ(JsValEscape(args), c.want) << c.want;
  }
}

TEST(EscapeFunctionsTest, StringifySkipsNilsButEvalArgsPrintsThem) {
  // A lone nil separates the two functions: Stringify drops it and gives an empty string, while
  // EvalArgs prints it as "<nil>".
  const Value nil_only[] = {Value()};
  EXPECT_EQ(Stringify(nil_only), "");
  EXPECT_EQ(EvalArgs(nil_only), "<nil>");
  // The nil vanishes and no blank is put beside the string, so the result is "a1".
  const Value mixed[] = {Value("a"), Value(), Value(int64_t{1})};
  EXPECT_EQ(Stringify(mixed), "a1");
  // A blank goes between two neighbours when neither is a string, so two integers give "1 2"
  // rather than "12".
  const Value numbers[] = {Value(int64_t{1}), Value(int64_t{2})};
  EXPECT_EQ(Stringify(numbers), "1 2");
  EXPECT_EQ(EvalArgs(numbers), "1 2");
}

// The result says whether a '/' after the text would start a regexp or divide.
TEST(EscapeFunctionsTest, NextJsCtx) {
  struct JsCtxCase {
    std::string_view text;
    JsCtx want;
  };
  // A run of signs is judged by its parity: "x++" is a finished operand, while "x---" ends in a
  // binary minus. The dot in "42." belongs to the number, but "a." awaits a name. Keywords must
  // match as whole words, so "return" and "returns" differ. A trailing U+2028 counts as blank,
  // leaving x to decide.
  const std::vector<JsCtxCase> cases = {
      {"x = ", JsCtx::kRegexp},   {"x", JsCtx::kDivOp},       {"x++", JsCtx::kDivOp},
      {"x+", JsCtx::kRegexp},     {"x---", JsCtx::kRegexp},   {"42.", JsCtx::kDivOp},
      {"a.", JsCtx::kRegexp},     {"return", JsCtx::kRegexp}, {"returns", JsCtx::kDivOp},
      {")", JsCtx::kDivOp},       {"}", JsCtx::kRegexp},      {"x \u2028", JsCtx::kDivOp},
      {"typeof", JsCtx::kRegexp}, {"]", JsCtx::kDivOp},
  };
  for (const JsCtxCase& c : cases) {
    // Passing kUnknown as the preceding context shows that the answer comes from the text itself.
    EXPECT_EQ(NextJsCtx(c.text, JsCtx::kUnknown), c.want) << c.text;
  }
  // Text of blanks alone decides nothing, so the preceding context is handed back.
  EXPECT_EQ(NextJsCtx("  ", JsCtx::kUnknown), JsCtx::kUnknown);
}

TEST(EscapeFunctionsTest, JsTypes) {
  EXPECT_TRUE(IsJsType("text/javascript"));
  // Case, surrounding blanks and the parameters after ';' do not affect the match.
  EXPECT_TRUE(IsJsType(" Application/JSON ; charset=utf-8"));
  EXPECT_TRUE(IsJsType("module"));
  EXPECT_FALSE(IsJsType("text/template"));
  EXPECT_FALSE(IsJsType(""));
}

}  // namespace
}  // namespace gotemplate::html
