// Context transitions over literal template text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "gotemplate/internal/html/context.h"
#include "gotemplate/internal/html/transition.h"

namespace gotemplate::html {
namespace {

// The context after reading all of `text` from the start of an HTML
// fragment, or "error: " and the description of the error that stopped it.
// Each step is taken twice, with and without an end tag memo, and both must
// agree.
std::string After(std::string_view text) {
  // After("") takes no step and returns this context as it is, so the empty-text case passes only
  // while a default Context prints the same as Ctx(S::kText).
  Context c;
  // One memo serves all steps of a text, so what an earlier step leaves in it is still there for
  // later ones. The long cases with several special elements in a row depend on this to exercise
  // reuse. Each call of After starts with a fresh memo.
  EndTagMemo memo;
  while (!text.empty() && c.state != State::kError) {
    // ContextAfterText updates its context in place, so the old state has to be saved here for the
    // progress check below.
    const State before = c.state;
    // The copy must be made before c is advanced; otherwise the two runs would not start from the
    // same context.
    Context plain = c;
    // The result is the number of bytes consumed, which may be less than the whole text; that is
    // why the steps run in a loop.
    const size_t n = ContextAfterText(c, text, &memo);
    const size_t plain_n = ContextAfterText(plain, text);
    // Outside the error state there is nothing to compare. In it, both runs must carry an error
    // with the same description, and a missing one counts as a difference instead of being
    // dereferenced. This also guarantees that c.err is set when the error is reported after the
    // loop.
    const bool same_error = c.state != State::kError ||
                            (plain.err && c.err && plain.err->description == c.err->description);
    // The two runs must agree on bytes consumed, on the printed context and on the error. At this
    // point text is the unread rest, so the message shows where the differing step began.
    if (plain_n != n || ContextString(plain) != ContextString(c) || !same_error) {
      return "memo differs at " + std::string(text);
    }
    // A step may consume nothing as long as it moves to another state. With neither, the next step
    // would repeat this one forever, so the loop gives up with a result that matches no case.
    if (n == 0 && c.state == before) {
      return "stuck";
    }
    // The next step sees only the unread rest, so whatever matters about earlier text has to be
    // carried in c or the memo.
    text.remove_prefix(n);
  }
  if (c.state == State::kError) {
    return "error: " + c.err->description;
  }
  // Ctx never sets an error, so it is cleared here to leave both sides of the comparison built
  // from the same kind of context.
  c.err.reset();
  return ContextString(c);
}

// Builds the expected side through the same ContextString as After, so a mismatch prints two
// readable contexts. The defaults describe plain text. Arguments are positional, so a case that
// needs only an element must still spell out the delimiter, URL part, JS context and attribute
// before it.
std::string Ctx(State s, Delim d = Delim::kNone, UrlPart u = UrlPart::kNone,
                JsCtx j = JsCtx::kRegexp, Attr a = Attr::kNone, Element e = Element::kNone) {
  Context c;
  c.state = s;
  c.delim = d;
  c.url_part = u;
  c.js_ctx = j;
  c.attr = a;
  c.element = e;
  return ContextString(c);
}

TEST(EscapeContextTest, TransitionsOverText) {
  using S = State;
  using D = Delim;
  using U = UrlPart;
  using J = JsCtx;
  using A = Attr;
  using E = Element;
  // The text can be a view because every row gives a literal, while want has to own its string
  // because Ctx returns a new one.
  struct Case {
    std::string_view text;
    std::string want;
  };
  // Each row is a template prefix and the context at its end. In "<script>x = /a[/]" the slash
  // inside the brackets does not close the regexp, whereas "/a/" does and leaves kDivOp, since a
  // finished literal is a value. In the CSS string a\3f\20, reaching the second escape lets the
  // first be decoded whole as '?', which gives kQueryOrFrag; with \3f alone only \3 has been read,
  // so the result stays kPreQuery.
  const std::vector<Case> cases = {
      {"", Ctx(S::kText)},
      {"Hello, World!", Ctx(S::kText)},
      {"I <3 Ponies!", Ctx(S::kText)},
      {"<a", Ctx(S::kTag)},
      {"<a ", Ctx(S::kTag)},
      {"<a>", Ctx(S::kText)},
      {"<a href", Ctx(S::kAttrName, D::kNone, U::kNone, J::kRegexp, A::kURL)},
      {"<a on", Ctx(S::kAttrName, D::kNone, U::kNone, J::kRegexp, A::kScript)},
      {"<a href ", Ctx(S::kAfterName, D::kNone, U::kNone, J::kRegexp, A::kURL)},
      {"<a style  =  ", Ctx(S::kBeforeValue, D::kNone, U::kNone, J::kRegexp, A::kStyle)},
      {"<a href=", Ctx(S::kBeforeValue, D::kNone, U::kNone, J::kRegexp, A::kURL)},
      {"<a href=x", Ctx(S::kURL, D::kSpaceOrTagEnd, U::kPreQuery, J::kRegexp, A::kURL)},
      {"<a href=x ", Ctx(S::kTag)},
      {"<a href=>", Ctx(S::kText)},
      {"<a href=\"", Ctx(S::kURL, D::kDoubleQuote, U::kNone, J::kRegexp, A::kURL)},
      {"<a href='/x?", Ctx(S::kURL, D::kSingleQuote, U::kQueryOrFrag, J::kRegexp, A::kURL)},
      {"<a href=\"\"", Ctx(S::kTag)},
      {"<a title=\"", Ctx(S::kAttr, D::kDoubleQuote)},
      {"<a srcset=\"", Ctx(S::kSrcset, D::kDoubleQuote, U::kNone, J::kRegexp, A::kSrcset)},
      {"<img alt=\"1>\"", Ctx(S::kTag)},
      {"<a onclick=\"", Ctx(S::kJS, D::kDoubleQuote, U::kNone, J::kRegexp, A::kScript)},
      {"<a onclick=\"x", Ctx(S::kJS, D::kDoubleQuote, U::kNone, J::kDivOp, A::kScript)},
      {"<a onclick=\"x /", Ctx(S::kJS, D::kDoubleQuote, U::kNone, J::kRegexp, A::kScript)},
      {"<a onclick=\"&quot;", Ctx(S::kJSDqStr, D::kDoubleQuote, U::kNone, J::kRegexp, A::kScript)},
      {"<a onclick='alert(&quot;x",
       Ctx(S::kJSDqStr, D::kSingleQuote, U::kNone, J::kRegexp, A::kScript)},
      {"<a onclick=\"`", Ctx(S::kJSBqStr, D::kDoubleQuote, U::kNone, J::kRegexp, A::kScript)},
      {"<a style=\"color: url(", Ctx(S::kCSSURL, D::kDoubleQuote, U::kNone, J::kRegexp, A::kStyle)},
      {"<script>", Ctx(S::kJS, D::kNone, U::kNone, J::kRegexp, A::kNone, E::kScript)},
      {"<script>foo", Ctx(S::kJS, D::kNone, U::kNone, J::kDivOp, A::kNone, E::kScript)},
      {"<script>x = /a[/]",
       Ctx(S::kJSRegexp, D::kNone, U::kNone, J::kRegexp, A::kNone, E::kScript)},
      {"<script>x = /a/", Ctx(S::kJS, D::kNone, U::kNone, J::kDivOp, A::kNone, E::kScript)},
      {"<script>'a\\'", Ctx(S::kJSSqStr, D::kNone, U::kNone, J::kRegexp, A::kNone, E::kScript)},
      {"<script>// c\n", Ctx(S::kJS, D::kNone, U::kNone, J::kRegexp, A::kNone, E::kScript)},
      {"<script>/* c", Ctx(S::kJSBlockCmt, D::kNone, U::kNone, J::kRegexp, A::kNone, E::kScript)},
      {"<script>x</script>", Ctx(S::kText)},
      {"<script>x</SCRIPT >", Ctx(S::kText)},
      // Not an end tag: its '/' starts a regexp.
      {"<script>x</scripty>",
       Ctx(S::kJSRegexp, D::kNone, U::kNone, J::kRegexp, A::kNone, E::kScript)},
      {"<script type=\"text/template\">", Ctx(S::kText)},
      {"<script type=\"text/javascript\">",
       Ctx(S::kJS, D::kNone, U::kNone, J::kRegexp, A::kNone, E::kScript)},
      {"<style>", Ctx(S::kCSS, D::kNone, U::kNone, J::kRegexp, A::kNone, E::kStyle)},
      {"<style>p { background: url(\"",
       Ctx(S::kCSSDqURL, D::kNone, U::kNone, J::kRegexp, A::kNone, E::kStyle)},
      {"<style>p { background: url('/x?",
       Ctx(S::kCSSSqURL, D::kNone, U::kQueryOrFrag, J::kRegexp, A::kNone, E::kStyle)},
      {"<style>p { content: \"\\", "error: unfinished escape sequence in CSS string: \"\\\\\""},
      {"<style>p { x: 'a",
       Ctx(S::kCSSSqStr, D::kNone, U::kPreQuery, J::kRegexp, A::kNone, E::kStyle)},
      {"<style>// c", Ctx(S::kCSSLineCmt, D::kNone, U::kNone, J::kRegexp, A::kNone, E::kStyle)},
      // After each escape the string so far is read decoded, its last escape
      // cut after one character: "\\3" is U+0003, not yet the '?' of "\\3f".
      {"<style>p { x: \"  \\3f\"",
       Ctx(S::kCSS, D::kNone, U::kPreQuery, J::kRegexp, A::kNone, E::kStyle)},
      {"<style>p { x: \"a\\3f\\20\"",
       Ctx(S::kCSS, D::kNone, U::kQueryOrFrag, J::kRegexp, A::kNone, E::kStyle)},
      {"<style>p { x: \" \\9 \\a\"",
       Ctx(S::kCSS, D::kNone, U::kNone, J::kRegexp, A::kNone, E::kStyle)},
      {"<style>p { background: url(\" \\3f \\23\")",
       Ctx(S::kCSS, D::kNone, U::kQueryOrFrag, J::kRegexp, A::kNone, E::kStyle)},
      {"<textarea>", Ctx(S::kRCDATA, D::kNone, U::kNone, J::kRegexp, A::kNone, E::kTextarea)},
      {"<textarea><b></textarea>", Ctx(S::kText)},
      {"<title>a</TITLE>", Ctx(S::kText)},
      // Several special elements in one text, each ending its own way.
      {"<script>a='</style>'; b = \"x\" /* </scripty> */</script ><title>t</title>"
       "<script>//</script>\n<style>p{}</style><script>c = 1</script>'",
       Ctx(S::kText)},
      {"<script>x</script><textarea></textarea><script>'a' + /b/ // c\n</script/"
       "><script>d",
       Ctx(S::kJS, D::kNone, U::kNone, J::kDivOp, A::kNone, E::kScript)},
      {"<script type=\"text/x\"></script><script>'a'</script ",
       Ctx(S::kTag, D::kNone, U::kNone, J::kRegexp, A::kNone, E::kNone)},
      {"<!-- x", Ctx(S::kHTMLCmt)},
      {"<!-- x -->", Ctx(S::kText)},
      {"a<b", Ctx(S::kTag)},
      {"<<EOF >", Ctx(S::kText)},
      {"x </ y", Ctx(S::kText)},
      {"<a b=c'd", "error: \"'\" in unquoted attr: \"c'd\""},
      {"<a \"b", "error: \"\\\"\" in attribute name: \" \\\"b\""},
      {"<a b=\"x\"c", Ctx(S::kAttrName)},
      {"<a xlink:href=\"", Ctx(S::kURL, D::kDoubleQuote, U::kNone, J::kRegexp, A::kURL)},
      {"<a data-url=\"", Ctx(S::kURL, D::kDoubleQuote, U::kNone, J::kRegexp, A::kURL)},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed text identifies the row
  // that failed.
  for (const Case& c : cases) {
    EXPECT_EQ(After(c.text), c.want) << c.text;
  }
}

// A template called in a non-default context gets a derived name, so that each context can have
// its own escaped copy. The suffix lists the state and then only the fields that differ from their
// defaults.
TEST(EscapeContextTest, MangledNames) {
  Context c;
  // The default context adds no suffix, so this check must come before c is changed.
  EXPECT_EQ(Mangle(c, "t"), "t");
  c.state = State::kURL;
  c.delim = Delim::kDoubleQuote;
  c.url_part = UrlPart::kQueryOrFrag;
  c.attr = Attr::kURL;
  // The JS context and element were left at their defaults and are therefore absent from the name.
  EXPECT_EQ(Mangle(c, "t"), "t$htmltemplate_stateURL_delimDoubleQuote_urlPartQueryOrFrag_attrURL");
  // A fresh context keeps the URL fields set above out of the second name, which must show only
  // state, JS context and element.
  Context js;
  js.state = State::kJS;
  js.js_ctx = JsCtx::kDivOp;
  js.element = Element::kScript;
  EXPECT_EQ(Mangle(js, "v"), "v$htmltemplate_stateJS_jsCtxDivOp_elementScript");
}

}  // namespace
}  // namespace gotemplate::html
