// The escaping context: where an HTML parser would stand when it reaches a
// point of a template's output.
//
// The contextual escaper walks template text with the transition functions
// (transition.h) and tracks a Context at every action. The zero Context is
// plain HTML text. A Context in State::kError carries the error that stopped
// the analysis.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace gotemplate {
struct Node;
}  // namespace gotemplate

namespace gotemplate::html {

// The high-level parser state. Several states have no HTML counterpart
// because one HTML token (a quoted attribute, say) can span several template
// nodes.
enum class State : uint8_t {
  kText,         // outside tags, comments and special element bodies
  kTag,          // before an attribute or the end of a tag
  kAttrName,     // inside an attribute name
  kAfterName,    // after an attribute name, before any '='
  kBeforeValue,  // after '=', before the value
  kHTMLCmt,      // inside an <!-- HTML comment -->
  kRCDATA,       // inside <textarea> or <title>
  kAttr,         // inside an attribute value that is text
  kURL,          // inside an attribute value that is a URL
  kSrcset,       // inside a srcset attribute value
  kJS,           // inside a script element or event handler
  kJSDqStr,      // inside a JS "string"
  kJSSqStr,      // inside a JS 'string'
  kJSBqStr,      // inside a JS `template literal`
  kJSRegexp,     // inside a JS /regexp/ literal
  kJSBlockCmt,   // inside a JS /* comment */
  kJSLineCmt,    // inside a JS // comment
  kCSS,          // inside a style element or style attribute
  kCSSDqStr,     // inside a CSS "string"
  kCSSSqStr,     // inside a CSS 'string'
  kCSSDqURL,     // inside CSS url("...")
  kCSSSqURL,     // inside CSS url('...')
  kCSSURL,       // inside CSS url(...)
  kCSSBlockCmt,  // inside a CSS /* comment */
  kCSSLineCmt,   // inside a CSS // comment
  kError,        // an error stopped the analysis
  kDead,         // unreachable, after {{break}} or {{continue}}
};

// What ends the current attribute value.
enum class Delim : uint8_t {
  kNone,
  kDoubleQuote,
  kSingleQuote,
  kSpaceOrTagEnd,
};

// The part of a URL the output stands in.
enum class UrlPart : uint8_t {
  kNone,         // not in a URL, or at its very start
  kPreQuery,     // scheme, authority or path
  kQueryOrFrag,  // after '?' or '#'
  kUnknown,      // branches joined on both sides of the query separator
};

// Whether a '/' would start a regexp literal or a division operator.
enum class JsCtx : uint8_t {
  kRegexp,
  kDivOp,
  kUnknown,
};

// The kind of the attribute being read, from its name.
enum class Attr : uint8_t {
  kNone,
  kScript,      // event handler
  kScriptType,  // "type" of a script element
  kStyle,
  kURL,
  kSrcset,
};

// The element whose start tag or special body the output stands in.
enum class Element : uint8_t {
  kNone,
  kScript,
  kStyle,
  kTextarea,
  kTitle,
};

// Kinds of escaping errors, as html/template numbers them.
enum class EscapeErrorCode : uint8_t {
  kOK,
  kAmbigContext,
  kBadHTML,
  kBranchEnd,
  kEndContext,
  kNoSuchTemplate,
  kOutputContext,
  kPartialCharset,
  kPartialEscape,
  kRangeLoopReentry,
  kSlashAmbig,
  kPredefinedEscaper,
  kJSTemplateLiteral,
};

// An escaping error, placed as html/template places it: at the node at
// fault when there is one, else at a line of the template being executed,
// else at that template alone. The analysis edits errors in place, as Go
// does through its pointers: a loop's exits and re-entry prefix the
// description and set the line.
struct EscapeError {
  EscapeErrorCode code = EscapeErrorCode::kOK;
  // "FILE:LINE:COL" of the node at fault; empty for errors in literal text.
  std::string node_location;
  // The executed template, set when its analysis ends.
  std::string name;
  int line = 0;
  std::string description;

  // "html/template:NODE_LOCATION: ...", else "html/template:NAME:LINE: ...",
  // else "html/template:NAME: ...", else "html/template: ...".
  std::string Message() const;
};

struct Context {
  State state = State::kText;
  Delim delim = Delim::kNone;
  UrlPart url_part = UrlPart::kNone;
  JsCtx js_ctx = JsCtx::kRegexp;
  Attr attr = Attr::kNone;
  Element element = Element::kNone;
  // The {{break}} or {{continue}} node a context was recorded at; only for
  // error locations.
  const Node* branch_node = nullptr;
  std::shared_ptr<EscapeError> err;

  // Equality of all parts, the error by identity.
  bool operator==(const Context& o) const;
};

// A context in State::kError holding a fresh error.
Context ErrorContext(EscapeErrorCode code, std::string description, std::string node_location = {},
                     int line = 0);

std::string_view StateName(State s);
std::string_view DelimName(Delim d);
std::string_view UrlPartName(UrlPart p);
std::string_view JsCtxName(JsCtx c);
std::string_view AttrName(Attr a);
std::string_view ElementName(Element e);

// "{stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}".
std::string ContextString(const Context& c);

// The name of the copy of template `name` that is escaped for start context
// `c`; the plain text context keeps the name itself.
std::string Mangle(const Context& c, std::string_view name);

// True for the states whose content is for template authors only.
bool IsComment(State s);

}  // namespace gotemplate::html
