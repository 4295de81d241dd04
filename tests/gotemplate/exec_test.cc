// Behaviours of the engine that the reference corpus leaves out: the text
// (unescaped) mode, error texts with their locations, limits on nesting,
// registered functions and the template set's bookkeeping.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "gotemplate/template.h"

namespace gotemplate {
namespace {

// An empty err means success. After a parse error, out is empty because nothing was executed.
struct Rendered {
  std::string out;
  std::optional<Error> err;
};

// Text mode by default, the reverse of a TemplateSet built without arguments, which is an HTML
// set. The set is local, so tests that need several templates or registered functions build their
// own.
Rendered RenderText(const std::string& text, const Value& data,
                    TemplateSet::Mode mode = TemplateSet::Mode::kText) {
  TemplateSet set(mode);
  Rendered r;
  r.err = set.Parse("t", text);
  // A text that failed to parse isn't executed, so the parse error is kept and not replaced by one
  // about a missing template.
  if (!r.err) {
    r.err = set.Execute("t", data, r.out);
  }
  return r;
}

TEST(ExecTest, TextModePrintsValuesUnescapedAndMissingAsNoValue) {
  Value data = Value::Record({{"S", Value("a<b&'c'")}, {"M", Value::MakeMap({})}});
  // The same missing key shows in two ways: printed directly it is <no value>, but passed to print
  // it arrives as nil and gives <nil>. Text mode adds no escapers of its own, yet an explicit html
  // call still escapes.
  Rendered r = RenderText("{{.S}}|{{.M.nope}}|{{print .M.nope}}|{{html .S}}", data);
  ASSERT_FALSE(r.err) << r.err->message();
  EXPECT_EQ(r.out, "a<b&'c'|<no value>|<nil>|a&lt;b&amp;&#39;c&#39;");
}

TEST(ExecTest, NilInASlotDiffersFromNilThatWentThroughAPipeline) {
  Value data = Value::MakeMap({{"N", Value()}, {"L", Value::MakeList({Value()})}});
  // A nil stored in a variable is no value: selecting from it gives no value.
  Rendered r = RenderText("{{$x := .N}}{{$x.y}}|{{(.N).y}}", data);
  ASSERT_FALSE(r.err) << r.err->message();
  EXPECT_EQ(r.out, "<no value>|<no value>");
  // A nil list element as dot is a nil interface: selecting from it fails.
  r = RenderText("{{range .L}}{{.y}}{{end}}", data);
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err->message().find("nil pointer evaluating interface {}.y"), std::string::npos);
}

TEST(ExecTest, ErrorsNameTemplateAndPosition) {
  struct Case {
    std::string text;
    Error::Phase phase;
    int line;  // as data, the line that the message names
    std::string message;
  };
  // Parse errors give a line alone; execution errors add a column counted from 0, the template
  // being executed and the node. In "line1\n  {{.A.Nope}}" the column is 6, where .Nope starts,
  // not 4, where the chain does. For a template defined inside "t", the place is still in "t"
  // while the executing part names "d". A range blames the last node of its pipeline: "{{range .A
  // | len}}" takes the length of "x", so it can't iterate over 1 and points at len.
  const Case cases[] = {
      {"line1\n{{if .}}\n{{end}}{{end}}", Error::Phase::kParse, 3,
       "template: t:3: unexpected {{end}}"},
      {"a\n{{X\n}}", Error::Phase::kParse, 2, "template: t:2: function \"X\" not defined"},
      {"line1\n  {{.A.Nope}}", Error::Phase::kExec, 2,
       "template: t:2:6: executing \"t\" at <.A.Nope>: can't evaluate field Nope in type string"},
      {"{{define \"d\"}}\n{{len 3}}{{end}}{{template \"d\"}}", Error::Phase::kExec, 2,
       "template: t:2:2: executing \"d\" at <len 3>: error calling len: len of type int"},
      {"{{printf 3}}", Error::Phase::kExec, 1,
       "template: t:1:9: executing \"t\" at <3>: expected string; found 3"},
      {"{{template \"none\"}}", Error::Phase::kExec, 1,
       "template: t:1:11: executing \"t\" at <{{template \"none\"}}>: template \"none\" not "
       "defined"},
      {"{{print \"a\\\"b}}", Error::Phase::kParse, 1, "template: t:1: unterminated quoted string"},
      {"{{print 'a\n}}", Error::Phase::kParse, 1, "template: t:1: unterminated character constant"},
      // A stray ')' reaches the parser before the lexer's complaint about it.
      {"{{1)}}", Error::Phase::kParse, 1, "template: t:1: unexpected \")\" in command"},
      {"{{if (1))}}{{end}}", Error::Phase::kParse, 1, "template: t:1: unexpected \")\" in if"},
      {"{{.V} }}", Error::Phase::kParse, 1, "template: t:1: bad character U+007D '}'"},
      {"{{$x}y}}", Error::Phase::kParse, 1, "template: t:1: bad character U+007D '}'"},
      // Execution errors blame the node evaluated last.
      {"{{range .A | len}}x{{end}}", Error::Phase::kExec, 1,
       "template: t:1:13: executing \"t\" at <len>: range can't iterate over 1"},
      {"{{range $i, $e := 5}}x{{end}}", Error::Phase::kExec, 1,
       "template: t:1:18: executing \"t\" at <5>: range can't iterate over 5"},
      {"x\n {{range (.A)}}{{end}}", Error::Phase::kExec, 2,
       "template: t:2:10: executing \"t\" at <.A>: range can't iterate over x"},
      {"{{range print 1 nil}}{{end}}", Error::Phase::kExec, 1,
       "template: t:1:16: executing \"t\" at <nil>: range can't iterate over 1 <nil>"},
      {"{{(.A).C}}", Error::Phase::kExec, 1,
       "template: t:1:3: executing \"t\" at <.A>: can't evaluate field C in type string"},
  };
  // One record serves all rows. A is a string, so it has no fields to select, can't be ranged
  // over, and has length 1.
  Value data = Value::Record({{"A", Value("x")}});
  for (const Case& c : cases) {
    Rendered r = RenderText(c.text, data);
    // ASSERT, since the checks below dereference the optional.
    ASSERT_TRUE(r.err) << c.text;
    EXPECT_EQ(r.err->phase(), c.phase) << c.text;
    EXPECT_EQ(r.err->message(), c.message) << c.text;
    // The source is the text given to Parse, so it is "t" even for the error raised while
    // executing "d".
    EXPECT_EQ(r.err->source(), "t") << c.text;
    EXPECT_EQ(r.err->line(), c.line) << c.text;
  }
}

// The corpus compares these messages only up to the failing action.
TEST(ExecTest, ValuesInAnySlotsKeepTheirInterfaceUntilAPipelineReturnsThem) {
  struct Case {
    std::string text;
    std::string message;  // after "at <...>: "
  };
  // The type in the message depends on where the value was read from. A map entry or list element
  // sits in an interface slot and is reported as interface {}, and a range variable keeps that. A
  // record field reports its own type, int64 here. Parentheses make a pipeline, whose result drops
  // the interface, so (.M.a).X names int where .M.a.X names interface {}.
  const Case cases[] = {
      {"{{.M.a.X}}", "can't evaluate field X in type interface {}"},
      {"{{range .L}}{{.X}}{{end}}", "can't evaluate field X in type interface {}"},
      {"{{.R.N.X}}", "can't evaluate field X in type int64"},
      {"{{(.M.a).X}}", "can't evaluate field X in type int"},
      {"{{slice \"ab\" .M.a}}",
       "error calling slice: cannot index slice/array with type interface {}"},
      {"{{range $e := .L}}{{slice \"ab\" $e}}{{end}}",
       "error calling slice: cannot index slice/array with type interface {}"},
      {"{{len .Missing}}", "error calling len: reflect: call of reflect.Value.Type on zero Value"},
  };
  // The record field is made from an int64_t on purpose, to keep its type name apart from the
  // plain int in M and L.
  Value data = Value::MakeMap({{"M", Value::MakeMap({{"a", Value(1)}})},
                               {"L", Value::MakeList({Value(1)})},
                               {"R", Value::Record({{"N", Value(int64_t{2})}})}});
  for (const Case& c : cases) {
    Rendered r = RenderText(c.text, data);
    ASSERT_TRUE(r.err) << c.text;
    // Matching from ">: " to the end pins the full message while leaving the position and node
    // free.
    EXPECT_TRUE(r.err->message().ends_with(">: " + c.message)) << r.err->message();
  }
  // The counterpart of the failing slice rows: once through parentheses or with, the 1 is an
  // ordinary index. Each call cuts "abc" to "bc", which gives "bcbc".
  Rendered r = RenderText("{{slice \"abc\" (.M.a)}}{{with .M.a}}{{slice \"abc\" .}}{{end}}", data);
  ASSERT_FALSE(r.err) << r.err->message();
  EXPECT_EQ(r.out, "bcbc");
}

TEST(ExecTest, QuotedConstantsSkipEscapedQuotes) {
  // A character constant is a number, so the quotes print as 39 and 34. The }} inside the string
  // must not end the action. print puts no space next to a string, hence 39"}}34 without gaps.
  Rendered r = RenderText("{{print '\\'' \"\\\"}}\" '\"'}}", Value());
  ASSERT_FALSE(r.err) << r.err->message();
  EXPECT_EQ(r.out, "39\"}}34");
}

TEST(ExecTest, UnboundedTemplateRecursionStopsWithAnError) {
  // In HTML mode the analysis also has to cope with a template that calls itself. The expected
  // prefix is "template:", not "html/template:", so the error must come from execution in both
  // modes.
  for (auto mode : {TemplateSet::Mode::kText, TemplateSet::Mode::kHtml}) {
    // The call passes $, the same one-element list each time, so nothing shrinks and the recursion
    // can't end by itself. The if, with and range around it add nested blocks at every level.
    Rendered r = RenderText(
        "{{define \"r\"}}{{if true}}{{with .}}{{range .}}{{template \"r\" $}}{{end}}{{end}}"
        "{{end}}{{end}}{{template \"r\" .}}",
        Value::MakeList({Value(1)}), mode);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err->phase(), Error::Phase::kExec);
    // Whether the depth bound or the stack stops it, the recursive call is
    // to blame, as in Go.
    EXPECT_TRUE(r.err->message().starts_with(
        "template: t:1:57: executing \"r\" at <{{template \"r\" $}}>: "))
        << r.err->message();
  }
}

TEST(ExecTest, DeepRecursionWithinTheLimitRuns) {
  // A countdown through 2000 nested template calls.
  std::string text =
      "{{define \"down\"}}{{if .}}{{template \"down\" slice . 1}}{{else}}done{{end}}{{end}}"
      "{{template \"down\" .}}";
  // Each call drops one item, so 2000 items give 2000 nested calls below the first. The last one
  // gets an empty list, which counts as false, and prints "done".
  Value::StringList items(2000, "x");
  Rendered r = RenderText(text, Value::MakeStringList(std::move(items)));
  ASSERT_FALSE(r.err) << r.err->message();
  EXPECT_EQ(r.out, "done");
}

TEST(ExecTest, ParseNestingIsBounded) {
  std::string parens;
  for (int i = 0; i < 5000; ++i) {
    parens += "(";
  }
  // The parentheses balance, so depth is the only thing wrong with the expression.
  parens = "{{print " + parens + "1" + std::string(5000, ')') + "}}";
  Rendered r = RenderText(parens, Value());
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->phase(), Error::Phase::kParse);
  EXPECT_NE(r.err->message().find("max expression depth exceeded"), std::string::npos);

  // Nested blocks have a bound of their own, with a different message from that for expressions.
  std::string ifs;
  for (int i = 0; i < 5000; ++i) {
    ifs += "{{if true}}";
  }
  for (int i = 0; i < 5000; ++i) {
    ifs += "{{end}}";
  }
  r = RenderText(ifs, Value());
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err->message().find("max nesting depth exceeded"), std::string::npos);

  // Within the bound both work.
  r = RenderText("{{print " + std::string(200, '(') + "1" + std::string(200, ')') + "}}", Value());
  ASSERT_FALSE(r.err) << r.err->message();
  EXPECT_EQ(r.out, "1");
}

TEST(ExecTest, FunctionNamedAsAnArgumentIsCalledWithoutArguments) {
  // print without arguments returns an empty string, which leaves just the brackets of the format.
  // len can't be called that way and reports the argument count.
  Rendered r = RenderText("{{printf \"[%v]\" print}}", Value());
  ASSERT_FALSE(r.err) << r.err->message();
  EXPECT_EQ(r.out, "[]");
  r = RenderText("{{print len}}", Value());
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err->message().find("wrong number of args for len: want 1 got 0"), std::string::npos);
}

TEST(ExecTest, RegisteredFunctionsGetNilForMissingAndReportErrors) {
  TemplateSet set(TemplateSet::Mode::kText);
  std::string seen;
  // The callback writes to seen by reference, so the test can check the arguments as the function
  // received them, after Execute has returned.
  set.AddFunction("kinds", [&seen](std::span<const Value> args) {
    for (const Value& a : args) {
      seen += a.kind() == Kind::kNil ? "nil," : a.TypeName() + ",";
    }
    return FuncResult::Ok(Value("ok"));
  });
  set.AddFunction("fail", [](std::span<const Value>) { return FuncResult::Fail("boom"); });
  // A registered function overrides the built-in of the same name.
  set.AddFunction("len", [](std::span<const Value>) { return FuncResult::Ok(Value(42)); });
  // Functions have to be registered before Parse, which rejects unknown names. The last action
  // shows the override: the built-in len would fail on the number 1.
  ASSERT_FALSE(set.Parse("t", "{{kinds .nope nil 1 \"s\"}} {{.nope | kinds}} {{len 1}}"));
  std::string out;
  ASSERT_FALSE(set.Execute("t", Value::MakeMap({}), out));
  EXPECT_EQ(out, "ok ok 42");
  // Four entries come from the first call and one from the second, where the missing value arrives
  // through the pipe. Missing and literal nil look the same to the function.
  EXPECT_EQ(seen, "nil,nil,int,string,nil,");

  // A text-mode set still accepts Parse after Execute.
  ASSERT_FALSE(set.Parse("f", "{{fail 1}}"));
  auto err = set.Execute("f", Value(), out);
  ASSERT_TRUE(err);
  EXPECT_NE(err->message().find("error calling fail: boom"), std::string::npos);

  // Unknown functions fail at parse time.
  err = set.Parse("g", "{{nosuch}}");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->phase(), Error::Phase::kParse);
  EXPECT_EQ(err->message(), "template: g:1: function \"nosuch\" not defined");
}

TEST(ExecTest, TemplateSetBookkeeping) {
  TemplateSet set(TemplateSet::Mode::kText);
  // One Parse can add several templates: the definition inside the text of "a" puts "b" in the set
  // as well.
  ASSERT_FALSE(set.Parse("a", "A{{define \"b\"}}B{{.}}{{end}}"));
  // A blank definition does not replace an existing template.
  ASSERT_FALSE(set.Parse("b", "  \n"));
  EXPECT_EQ(set.Names(), (std::vector<std::string>{"a", "b"}));
  std::ostringstream os;
  // The result B1 also proves that the blank Parse above left the body of "b" alone.
  ASSERT_FALSE(set.Execute("b", Value(1), os));
  EXPECT_EQ(os.str(), "B1");

  // A copy of a tree under a new name has the same nodes, none shared.
  const Tree& b = *set.Lookup("b");
  // The caller owns the clone. Equal NodeString texts with different root pointers show that the
  // content was copied and not shared.
  std::unique_ptr<Tree> c = CloneTree(b, "c");
  EXPECT_EQ(c->name, "c");
  EXPECT_EQ(NodeString(*c->root), NodeString(*b.root));
  EXPECT_NE(c->root.get(), b.root.get());

  std::string out;
  // With no template found there is no place to report, so the message has no line or column.
  auto err = set.Execute("none", Value(), out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->phase(), Error::Phase::kExec);
  EXPECT_EQ(err->message(), "template: no template \"none\" associated with template set");
}

TEST(ExecTest, HtmlSetRefusesParseAfterExecute) {
  TemplateSet set;
  ASSERT_FALSE(set.Parse("a", "x"));
  std::string out;
  // This call is what closes the set. An HTML set is analysed at execution, and a template added
  // later could change what that analysis relied on.
  ASSERT_FALSE(set.Execute("a", Value(), out));
  auto err = set.Parse("b", "y");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->phase(), Error::Phase::kParse);
  EXPECT_EQ(err->message(), "html/template: cannot Parse after Execute");
}

TEST(ExecTest, NodeStringReproducesTheActions) {
  TemplateSet set(TemplateSet::Mode::kText);
  // Just parsed and printed, not executed, so the fields need no data and the call of "t" to
  // itself does no harm.
  const std::string text =
      "{{$x := .A | printf \"%d\" (len $)}}{{if eq $x 1}}a{{else if .B}}b{{else}}c{{end}}"
      "{{range $i, $v := .L}}{{break}}{{end}}{{with (.C).D}}{{template \"t\" .}}{{end}}";
  ASSERT_FALSE(set.Parse("t", text));
  // An else-if has no form of its own in the tree: it is an if nested in the else list, so it
  // prints as {{else}}{{if .B}} with a second {{end}}. The rest comes back character for
  // character.
  EXPECT_EQ(NodeString(*set.Lookup("t")->root),
            "{{$x := .A | printf \"%d\" (len $)}}{{if eq $x 1}}a{{else}}{{if .B}}b{{else}}c"
            "{{end}}{{end}}{{range $i, $v := .L}}{{break}}{{end}}{{with (.C).D}}"
            "{{template \"t\" .}}{{end}}");
}

TEST(ExecTest, NodeStringQuotesTemplateNamesAsGoDoes) {
  // Named escapes for control characters, \u for unprintable runes, \x for
  // bytes that are not UTF-8; printable runes pass.
  TemplateSet set(TemplateSet::Mode::kText);
  ASSERT_FALSE(set.Parse("t", "{{template \"a\\tb\\a\\u2028\u00e9\\xff\"}}"));
  EXPECT_EQ(NodeString(*set.Lookup("t")->root), "{{template \"a\\tb\\a\\u2028\u00e9\\xff\"}}");
}

}  // namespace
}  // namespace gotemplate
