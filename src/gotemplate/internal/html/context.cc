/*
 * Gives contexts and escaping errors their textual form, and compares and builds contexts. The
 * enum values index fixed name tables, and those names feed both the debugging text of
 * ContextString and the template names made by Mangle. A context in the error state shares
 * ownership of its EscapeError, so copies of that context see later edits to the same error.
 */
#include "gotemplate/internal/html/context.h"

#include <array>

namespace gotemplate::html {

namespace {

// Indexed by the numeric value of State, so the order here must follow the enum exactly; a state
// added in the middle of one list but not the other shifts the names after it. The tables below
// follow the same rule for their enums.
constexpr std::array<std::string_view, 27> kStateNames = {
    "stateText",       "stateTag",       "stateAttrName", "stateAfterName",   "stateBeforeValue",
    "stateHTMLCmt",    "stateRCDATA",    "stateAttr",     "stateURL",         "stateSrcset",
    "stateJS",         "stateJSDqStr",   "stateJSSqStr",  "stateJSBqStr",     "stateJSRegexp",
    "stateJSBlockCmt", "stateJSLineCmt", "stateCSS",      "stateCSSDqStr",    "stateCSSSqStr",
    "stateCSSDqURL",   "stateCSSSqURL",  "stateCSSURL",   "stateCSSBlockCmt", "stateCSSLineCmt",
    "stateError",      "stateDead",
};

constexpr std::array<std::string_view, 4> kDelimNames = {"delimNone", "delimDoubleQuote",
                                                         "delimSingleQuote", "delimSpaceOrTagEnd"};

constexpr std::array<std::string_view, 4> kUrlPartNames = {"urlPartNone", "urlPartPreQuery",
                                                           "urlPartQueryOrFrag", "urlPartUnknown"};

constexpr std::array<std::string_view, 3> kJsCtxNames = {"jsCtxRegexp", "jsCtxDivOp",
                                                         "jsCtxUnknown"};

constexpr std::array<std::string_view, 6> kAttrNames = {"attrNone",  "attrScript", "attrScriptType",
                                                        "attrStyle", "attrURL",    "attrSrcset"};

constexpr std::array<std::string_view, 5> kElementNames = {
    "elementNone", "elementScript", "elementStyle", "elementTextarea", "elementTitle"};

}  // namespace

// The most precise place wins: a node location hides the line and name, and a line of 0 counts as
// unknown.
std::string EscapeError::Message() const {
  if (!node_location.empty()) {
    return "html/template:" + node_location + ": " + description;
  }
  if (line != 0) {
    return "html/template:" + name + ":" + std::to_string(line) + ": " + description;
  }
  if (!name.empty()) {
    return "html/template:" + name + ": " + description;
  }
  return "html/template: " + description;
}

// branch_node takes no part, so contexts recorded at different {{break}} nodes can still be equal.
// Two errors with the same text but separate objects compare unequal, since only the pointers are
// compared.
bool Context::operator==(const Context& o) const {
  return state == o.state && delim == o.delim && url_part == o.url_part && js_ctx == o.js_ctx &&
         attr == o.attr && element == o.element && err == o.err;
}

Context ErrorContext(EscapeErrorCode code, std::string description, std::string node_location,
                     int line) {
  // The remaining parts keep their defaults, and the error's name stays empty until someone fills
  // it in.
  Context c;
  c.state = State::kError;
  c.err = std::make_shared<EscapeError>();
  c.err->code = code;
  c.err->node_location = std::move(node_location);
  c.err->line = line;
  c.err->description = std::move(description);
  return c;
}

// None of these lookups checks its range, so the argument must be a declared enumerator.
std::string_view StateName(State s) { return kStateNames[static_cast<size_t>(s)]; }
std::string_view DelimName(Delim d) { return kDelimNames[static_cast<size_t>(d)]; }
std::string_view UrlPartName(UrlPart p) { return kUrlPartNames[static_cast<size_t>(p)]; }
std::string_view JsCtxName(JsCtx c) { return kJsCtxNames[static_cast<size_t>(c)]; }
std::string_view AttrName(Attr a) { return kAttrNames[static_cast<size_t>(a)]; }
std::string_view ElementName(Element e) { return kElementNames[static_cast<size_t>(e)]; }

std::string ContextString(const Context& c) {
  std::string out = "{";
  out += StateName(c.state);
  out += ' ';
  out += DelimName(c.delim);
  out += ' ';
  out += UrlPartName(c.url_part);
  out += ' ';
  out += JsCtxName(c.js_ctx);
  out += ' ';
  out += AttrName(c.attr);
  out += ' ';
  out += ElementName(c.element);
  out += ' ';
  out += c.err ? c.err->Message() : "<nil>";
  out += '}';
  return out;
}

std::string Mangle(const Context& c, std::string_view name) {
  std::string out(name);
  // Only the state is tested, so the other parts of a plain text context do not show in the name.
  if (c.state == State::kText) {
    return out;
  }
  out += "$htmltemplate_";
  out += StateName(c.state);
  // Parts at their default are left out. A double-quoted URL attribute before the query gives
  // "T$htmltemplate_stateURL_delimDoubleQuote_urlPartPreQuery_attrURL" for template "T".
  if (c.delim != Delim::kNone) {
    out += '_';
    out += DelimName(c.delim);
  }
  if (c.url_part != UrlPart::kNone) {
    out += '_';
    out += UrlPartName(c.url_part);
  }
  // The default here is kRegexp, not a "none" value, so a missing part means that a '/' would
  // start a regexp.
  if (c.js_ctx != JsCtx::kRegexp) {
    out += '_';
    out += JsCtxName(c.js_ctx);
  }
  if (c.attr != Attr::kNone) {
    out += '_';
    out += AttrName(c.attr);
  }
  if (c.element != Element::kNone) {
    out += '_';
    out += ElementName(c.element);
  }
  return out;
}

bool IsComment(State s) {
  switch (s) {
    case State::kHTMLCmt:
    case State::kJSBlockCmt:
    case State::kJSLineCmt:
    case State::kCSSBlockCmt:
    case State::kCSSLineCmt:
      return true;
    // A new comment state has to be listed above, or it is taken for ordinary content.
    default:
      return false;
  }
}

}  // namespace gotemplate::html
