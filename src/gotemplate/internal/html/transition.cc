#include "gotemplate/internal/html/transition.h"

#include <string>

#include "gotemplate/internal/ascii.h"
#include "gotemplate/internal/html/attr.h"
#include "gotemplate/internal/html/css.h"
#include "gotemplate/internal/html/entities.h"
#include "gotemplate/internal/html/go_strings.h"
#include "gotemplate/internal/html/js.h"
#include "gotemplate/internal/strconv.h"
#include "gotemplate/internal/utf8.h"

namespace gotemplate::html {

namespace {

Context ErrorAt(EscapeErrorCode code, std::string description) {
  return ErrorContext(code, std::move(description));
}

// The body state of each element once its start tag ends.
State ElementContentState(Element e) {
  switch (e) {
    case Element::kScript:
      return State::kJS;
    case Element::kStyle:
      return State::kCSS;
    case Element::kTextarea:
    case Element::kTitle:
      return State::kRCDATA;
    default:
      return State::kText;
  }
}

}  // namespace

State AttrStartState(Attr a) {
  switch (a) {
    case Attr::kScript:
      return State::kJS;
    case Attr::kStyle:
      return State::kCSS;
    case Attr::kURL:
      return State::kURL;
    case Attr::kSrcset:
      return State::kSrcset;
    default:
      return State::kAttr;
  }
}

namespace {

Element ElementByName(std::string_view name) {
  if (EqualFoldAscii(name, "script")) {
    return Element::kScript;
  }
  if (EqualFoldAscii(name, "style")) {
    return Element::kStyle;
  }
  if (EqualFoldAscii(name, "textarea")) {
    return Element::kTextarea;
  }
  if (EqualFoldAscii(name, "title")) {
    return Element::kTitle;
  }
  return Element::kNone;
}

std::string_view SpecialTagEndMarker(Element e) {
  switch (e) {
    case Element::kScript:
      return "script";
    case Element::kStyle:
      return "style";
    case Element::kTextarea:
      return "textarea";
    case Element::kTitle:
      return "title";
    default:
      return "";
  }
}

// The end of the tag name at s[i:] (i itself when none starts there) and
// the element it names. Names are letters and digits, with single ':' or
// '-' between them.
size_t EatTagName(std::string_view s, size_t i, Element* element) {
  *element = Element::kNone;
  if (i == s.size() || !IsAsciiAlpha(s[i])) {
    return i;
  }
  size_t j = i + 1;
  while (j < s.size()) {
    const char x = s[j];
    if (IsAsciiAlnum(x)) {
      ++j;
      continue;
    }
    if ((x == ':' || x == '-') && j + 1 < s.size() && IsAsciiAlnum(s[j + 1])) {
      j += 2;
      continue;
    }
    break;
  }
  *element = ElementByName(s.substr(i, j - i));
  return j;
}

// The end of the attribute name at s[i:]. Quotes and '<' in a name are
// refused: they point to a broken template.
size_t EatAttrName(std::string_view s, size_t i, Context* err) {
  for (size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '=':
      case '>':
        return j;
      case '\'':
      case '"':
      case '<':
        *err = ErrorAt(EscapeErrorCode::kBadHTML,
                       Quote(s.substr(j, 1)) + " in attribute name: " + Quote(FirstRunes(s, 32)));
        return std::string_view::npos;
      default:
        break;
    }
  }
  return s.size();
}

size_t TText(Context& c, std::string_view s) {
  size_t k = 0;
  for (;;) {
    const size_t lt = s.find('<', k);
    if (lt == std::string_view::npos || lt + 1 == s.size()) {
      return s.size();
    }
    if (s.substr(lt, 4) == "<!--") {
      c = Context{};
      c.state = State::kHTMLCmt;
      return lt + 4;
    }
    size_t i = lt + 1;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) {
        return s.size();
      }
      end = true;
      ++i;
    }
    Element e;
    const size_t j = EatTagName(s, i, &e);
    if (j != i) {
      c = Context{};
      c.state = State::kTag;
      c.element = end ? Element::kNone : e;
      return j;
    }
    k = j;
  }
}

size_t TTag(Context& c, std::string_view s) {
  const size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) {
    return s.size();
  }
  if (s[i] == '>') {
    const Element e = c.element;
    c = Context{};
    c.state = ElementContentState(e);
    c.element = e;
    return i + 1;
  }
  Context err;
  const size_t j = EatAttrName(s, i, &err);
  if (j == std::string_view::npos) {
    c = err;
    return s.size();
  }
  if (i == j) {
    c = ErrorAt(EscapeErrorCode::kBadHTML,
                "expected space, attr name, or end of tag, but got " + Quote(s.substr(i)));
    return s.size();
  }
  const std::string name = ToLowerForAscii(s.substr(i, j - i));
  Attr attr = Attr::kNone;
  if (c.element == Element::kScript && name == "type") {
    attr = Attr::kScriptType;
  } else {
    switch (AttrType(name)) {
      case ContentType::kURL:
        attr = Attr::kURL;
        break;
      case ContentType::kCSS:
        attr = Attr::kStyle;
        break;
      case ContentType::kJS:
        attr = Attr::kScript;
        break;
      case ContentType::kSrcset:
        attr = Attr::kSrcset;
        break;
      default:
        break;
    }
  }
  const Element e = c.element;
  c = Context{};
  c.state = j == s.size() ? State::kAttrName : State::kAfterName;
  c.element = e;
  c.attr = attr;
  return j;
}

size_t TAttrName(Context& c, std::string_view s) {
  Context err;
  const size_t i = EatAttrName(s, 0, &err);
  if (i == std::string_view::npos) {
    c = err;
    return s.size();
  }
  if (i != s.size()) {
    c.state = State::kAfterName;
  }
  return i;
}

size_t TAfterName(Context& c, std::string_view s) {
  const size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) {
    return s.size();
  }
  if (s[i] != '=') {
    // A '>' or the next attribute: this one had no value.
    c.state = State::kTag;
    return i;
  }
  c.state = State::kBeforeValue;
  return i + 1;
}

size_t TBeforeValue(Context& c, std::string_view s) {
  size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) {
    return s.size();
  }
  Delim delim = Delim::kSpaceOrTagEnd;
  if (s[i] == '\'') {
    delim = Delim::kSingleQuote;
    ++i;
  } else if (s[i] == '"') {
    delim = Delim::kDoubleQuote;
    ++i;
  }
  c.state = AttrStartState(c.attr);
  c.delim = delim;
  return i;
}

size_t THTMLCmt(Context& c, std::string_view s) {
  const size_t i = s.find("-->");
  if (i != std::string_view::npos) {
    c = Context{};
    return i + 3;
  }
  return s.size();
}

// The index of the first "</tag" (any case) that is followed by one of
// "> \t\n\f/", or npos.
size_t IndexTagEnd(std::string_view s, std::string_view tag) {
  size_t res = 0;
  while (!s.empty()) {
    const size_t i = s.find("</");
    if (i == std::string_view::npos) {
      return std::string_view::npos;
    }
    s.remove_prefix(i + 2);
    if (tag.size() <= s.size() && EqualFoldAscii(tag, s.substr(0, tag.size()))) {
      s.remove_prefix(tag.size());
      if (!s.empty() && std::string_view("> \t\n\f/").find(s[0]) != std::string_view::npos) {
        return res + i;
      }
      res += tag.size();
    }
    res += i + 2;
  }
  return std::string_view::npos;
}

size_t TSpecialTagEnd(Context& c, std::string_view s, EndTagMemo* memo = nullptr) {
  if (c.element != Element::kNone) {
    const size_t i =
        memo != nullptr ? memo->Find(s, c.element) : IndexTagEnd(s, SpecialTagEndMarker(c.element));
    if (i != std::string_view::npos) {
      c = Context{};
      return i;
    }
  }
  return s.size();
}

size_t TAttr(Context&, std::string_view s) { return s.size(); }

// What the URL rule below reads in a text: whether it holds a query or
// fragment mark, and whether it holds anything but white space. The marks of
// a concatenation are those of its parts.
struct UrlMarks {
  bool query_or_frag = false;
  bool non_space = false;

  void Add(std::string_view s) {
    query_or_frag = query_or_frag || s.find_first_of("#?") != std::string_view::npos;
    non_space = non_space || s.size() != EatWhiteSpace(s, 0);
  }
};

void ApplyUrlMarks(Context& c, const UrlMarks& m) {
  if (m.query_or_frag) {
    c.url_part = UrlPart::kQueryOrFrag;
  } else if (m.non_space && c.url_part == UrlPart::kNone) {
    // Attribute URLs may be surrounded by blanks.
    c.url_part = UrlPart::kPreQuery;
  }
}

size_t TURL(Context& c, std::string_view s) {
  UrlMarks m;
  m.Add(s);
  ApplyUrlMarks(c, m);
  return s.size();
}

size_t TJS(Context& c, std::string_view s) {
  size_t i = s.find_first_of("\"`'/");
  if (i == std::string_view::npos) {
    c.js_ctx = NextJsCtx(s, c.js_ctx);
    return s.size();
  }
  c.js_ctx = NextJsCtx(s.substr(0, i), c.js_ctx);
  switch (s[i]) {
    case '"':
      c.state = State::kJSDqStr;
      c.js_ctx = JsCtx::kRegexp;
      break;
    case '\'':
      c.state = State::kJSSqStr;
      c.js_ctx = JsCtx::kRegexp;
      break;
    case '`':
      c.state = State::kJSBqStr;
      c.js_ctx = JsCtx::kRegexp;
      break;
    default:  // '/'
      if (i + 1 < s.size() && s[i + 1] == '/') {
        c.state = State::kJSLineCmt;
        ++i;
      } else if (i + 1 < s.size() && s[i + 1] == '*') {
        c.state = State::kJSBlockCmt;
        ++i;
      } else if (c.js_ctx == JsCtx::kRegexp) {
        c.state = State::kJSRegexp;
      } else if (c.js_ctx == JsCtx::kDivOp) {
        c.js_ctx = JsCtx::kRegexp;
      } else {
        c = ErrorAt(EscapeErrorCode::kSlashAmbig,
                    "'/' could start a division or regexp: " + Quote(FirstRunes(s.substr(i), 32)));
        return s.size();
      }
      break;
  }
  return i + 1;
}

size_t TJSDelimited(Context& c, std::string_view s) {
  std::string_view specials = "\\\"";
  if (c.state == State::kJSSqStr) {
    specials = "\\'";
  } else if (c.state == State::kJSBqStr) {
    specials = "`\\";
  } else if (c.state == State::kJSRegexp) {
    specials = "\\/[]";
  }
  size_t k = 0;
  bool in_charset = false;
  for (;;) {
    size_t i = s.find_first_of(specials, k);
    if (i == std::string_view::npos) {
      break;
    }
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size()) {
          c = ErrorAt(EscapeErrorCode::kPartialEscape,
                      "unfinished escape sequence in JS string: " + Quote(s));
          return s.size();
        }
        break;
      case '[':
        in_charset = true;
        break;
      case ']':
        in_charset = false;
        break;
      default:
        // The closing delimiter.
        if (!in_charset) {
          c.state = State::kJS;
          c.js_ctx = JsCtx::kDivOp;
          return i + 1;
        }
        break;
    }
    k = i + 1;
  }
  if (in_charset) {
    // Values inside a regexp charset are not supported.
    c = ErrorAt(EscapeErrorCode::kPartialCharset, "unfinished JS regexp charset: " + Quote(s));
    return s.size();
  }
  return s.size();
}

size_t TBlockCmt(Context& c, std::string_view s) {
  const size_t i = s.find("*/");
  if (i == std::string_view::npos) {
    return s.size();
  }
  c.state = c.state == State::kJSBlockCmt ? State::kJS : State::kCSS;
  return i + 2;
}

size_t TLineCmt(Context& c, std::string_view s) {
  size_t i = std::string_view::npos;
  State end_state;
  if (c.state == State::kJSLineCmt) {
    end_state = State::kJS;
    for (size_t p = 0; p < s.size(); ++p) {
      if (s[p] == '\n' || s[p] == '\r' || s.substr(p, 3) == "\u2028" ||
          s.substr(p, 3) == "\u2029") {
        i = p;
        break;
      }
    }
  } else {
    // CSS line comments are no standard but every browser knows them.
    end_state = State::kCSS;
    i = s.find_first_of("\n\f\r");
  }
  if (i == std::string_view::npos) {
    return s.size();
  }
  // The line terminator is not part of the comment.
  c.state = end_state;
  return i;
}

size_t TCSS(Context& c, std::string_view s) {
  size_t k = 0;
  for (;;) {
    const size_t i = s.find_first_of("(\"'/", k);
    if (i == std::string_view::npos) {
      return s.size();
    }
    switch (s[i]) {
      case '(': {
        std::string_view p = s.substr(0, i);
        while (!p.empty() &&
               std::string_view("\t\n\f\r ").find(p.back()) != std::string_view::npos) {
          p.remove_suffix(1);
        }
        if (EndsWithCssKeyword(p, "url")) {
          size_t j = i + 1;
          while (j < s.size() &&
                 std::string_view("\t\n\f\r ").find(s[j]) != std::string_view::npos) {
            ++j;
          }
          if (j != s.size() && s[j] == '"') {
            c.state = State::kCSSDqURL;
            ++j;
          } else if (j != s.size() && s[j] == '\'') {
            c.state = State::kCSSSqURL;
            ++j;
          } else {
            c.state = State::kCSSURL;
          }
          return j;
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            c.state = State::kCSSLineCmt;
            return i + 2;
          }
          if (s[i + 1] == '*') {
            c.state = State::kCSSBlockCmt;
            return i + 2;
          }
        }
        break;
      case '"':
        c.state = State::kCSSDqStr;
        return i + 1;
      default:  // '\''
        c.state = State::kCSSSqStr;
        return i + 1;
    }
    k = i + 1;
  }
}

size_t TCSSStr(Context& c, std::string_view s) {
  std::string_view end_and_esc;
  switch (c.state) {
    case State::kCSSDqStr:
    case State::kCSSDqURL:
      end_and_esc = "\\\"";
      break;
    case State::kCSSSqStr:
    case State::kCSSSqURL:
      end_and_esc = "\\'";
      break;
    default:
      // Unquoted URLs end at white space or ')'.
      end_and_esc = "\\\t\n\f\r )";
      break;
  }
  // After each escape the rule reads the string decoded so far. Escapes
  // decode on their own, so the decoded text is that of the part before the
  // escape (read once, piece by piece) followed by that of the escape.
  UrlMarks before_escape;
  size_t escape = 0;  // the start of the last escape, or 0
  size_t k = 0;
  for (;;) {
    size_t i = s.find_first_of(end_and_esc, k);
    if (i == std::string_view::npos) {
      const std::string decoded = DecodeCss(s.substr(k));
      TURL(c, decoded);
      return s.size();
    }
    if (s[i] == '\\') {
      before_escape.Add(DecodeCss(s.substr(escape, i - escape)));
      escape = i;
      ++i;
      if (i == s.size()) {
        c = ErrorAt(EscapeErrorCode::kPartialEscape,
                    "unfinished escape sequence in CSS string: " + Quote(s));
        return s.size();
      }
    } else {
      c.state = State::kCSS;
      return i + 1;
    }
    UrlMarks m = before_escape;
    m.Add(DecodeCss(s.substr(escape, i + 1 - escape)));
    ApplyUrlMarks(c, m);
    k = i + 1;
  }
}

size_t TError(Context&, std::string_view s) { return s.size(); }

}  // namespace

std::string_view DelimEnds(Delim d) {
  switch (d) {
    case Delim::kDoubleQuote:
      return "\"";
    case Delim::kSingleQuote:
      return "'";
    case Delim::kSpaceOrTagEnd:
      // Found by trying every character in browsers.
      return " \t\n\f\r>";
    default:
      return "";
  }
}

size_t EatWhiteSpace(std::string_view s, size_t i) {
  for (size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
        break;
      default:
        return j;
    }
  }
  return s.size();
}

size_t TransitionStep(Context& c, std::string_view s) {
  switch (c.state) {
    case State::kText:
      return TText(c, s);
    case State::kTag:
      return TTag(c, s);
    case State::kAttrName:
      return TAttrName(c, s);
    case State::kAfterName:
      return TAfterName(c, s);
    case State::kBeforeValue:
      return TBeforeValue(c, s);
    case State::kHTMLCmt:
      return THTMLCmt(c, s);
    case State::kRCDATA:
      return TSpecialTagEnd(c, s);
    case State::kAttr:
      return TAttr(c, s);
    case State::kURL:
    case State::kSrcset:
      return TURL(c, s);
    case State::kJS:
      return TJS(c, s);
    case State::kJSDqStr:
    case State::kJSSqStr:
    case State::kJSBqStr:
    case State::kJSRegexp:
      return TJSDelimited(c, s);
    case State::kJSBlockCmt:
    case State::kCSSBlockCmt:
      return TBlockCmt(c, s);
    case State::kJSLineCmt:
    case State::kCSSLineCmt:
      return TLineCmt(c, s);
    case State::kCSS:
      return TCSS(c, s);
    case State::kCSSDqStr:
    case State::kCSSSqStr:
    case State::kCSSDqURL:
    case State::kCSSSqURL:
    case State::kCSSURL:
      return TCSSStr(c, s);
    default:
      return TError(c, s);
  }
}

size_t EndTagMemo::Find(std::string_view s, Element e) {
  // The first end tag in a suffix is the first one of the text at or after
  // the suffix's start: a search of a longer suffix stays valid until the
  // reading passes the end tag it found.
  const bool valid = e == element_ && searched_ != 0 && s.size() <= searched_ &&
                     (found_from_end_ == std::string_view::npos || s.size() >= found_from_end_);
  if (!valid) {
    element_ = e;
    searched_ = s.size();
    const size_t i = IndexTagEnd(s, SpecialTagEndMarker(e));
    found_from_end_ = i == std::string_view::npos ? i : s.size() - i;
  }
  return found_from_end_ == std::string_view::npos ? found_from_end_ : s.size() - found_from_end_;
}

size_t ContextAfterText(Context& c, std::string_view s, EndTagMemo* memo) {
  if (c.delim == Delim::kNone) {
    Context end = c;
    const size_t i = TSpecialTagEnd(end, s, memo);
    if (i == 0) {
      // An end tag such as "</script>" starts right here: the body is over.
      c = end;
      return 0;
    }
    // Read only up to any end tag.
    return TransitionStep(c, s.substr(0, i));
  }

  // Inside an attribute value.
  size_t i = s.find_first_of(DelimEnds(c.delim));
  if (i == std::string_view::npos) {
    i = s.size();
  }
  if (c.delim == Delim::kSpaceOrTagEnd) {
    // Parsers disagree on these characters in an unquoted value: refuse them.
    const size_t j = s.substr(0, i).find_first_of("\"'<=`");
    if (j != std::string_view::npos) {
      c = ErrorAt(EscapeErrorCode::kBadHTML,
                  Quote(s.substr(j, 1)) + " in unquoted attr: " + Quote(s.substr(0, i)));
      return s.size();
    }
  }
  if (i == s.size()) {
    // The value goes on: read it decoded, as the browser hands it to the JS,
    // CSS or URL parser (onclick="alert(&quot;hi&quot;)").
    const std::string u = HtmlUnescape(s);
    std::string_view rest = u;
    while (!rest.empty()) {
      const State before = c.state;
      const size_t n = TransitionStep(c, rest);
      if (n == 0 && c.state == before) {
        break;  // no progress: the rest cannot change the context
      }
      rest.remove_prefix(n);
    }
    return s.size();
  }

  Element element = c.element;
  // A script whose type is not JavaScript holds no script.
  if (c.state == State::kAttr && c.element == Element::kScript && c.attr == Attr::kScriptType &&
      !IsJsType(s.substr(0, i))) {
    element = Element::kNone;
  }
  if (c.delim != Delim::kSpaceOrTagEnd) {
    // Consume the closing quote.
    ++i;
  }
  // Leaving the attribute keeps only the element.
  c = Context{};
  c.state = State::kTag;
  c.element = element;
  return i;
}

}  // namespace gotemplate::html
