// Context transitions over literal template text.
//
// Each step consumes a prefix of the text and moves the context on, the way
// an HTML parser (with just enough JS and CSS lexing) would read it:
//
//   Context c;
//   std::string_view rest = "<a href=\"";
//   while (!rest.empty()) {
//     size_t n = ContextAfterText(c, rest);
//     rest.remove_prefix(n);
//   }
//   // c.state == State::kURL, c.delim == Delim::kDoubleQuote
#pragma once

#include <cstddef>
#include <string_view>

#include "gotemplate/internal/html/context.h"

namespace gotemplate::html {

// Where the end tag of a special element (</script>, </style>, ...) lies in
// a text that is read from front to back. Every step inside such an element
// looks for its end tag; without the memo each step would search the whole
// rest of the text again, which is quadratic in a long script or style.
// One memo serves the steps over one text: pass the suffixes of that text.
class EndTagMemo {
 public:
  // The index in `s` of the end tag of `e` (as IndexTagEnd finds it), or
  // npos; `s` must be a suffix of the text of the earlier lookups.
  size_t Find(std::string_view s, Element e);

 private:
  Element element_ = Element::kNone;
  // The length of the suffix searched last (0: none searched yet) and the
  // distance from the found end tag to the end of the text (npos: none).
  size_t searched_ = 0;
  size_t found_from_end_ = std::string_view::npos;
};

// Consumes some bytes from the front of `s` in context `c`, updates `c` and
// returns how many bytes it consumed. It may consume nothing when it only
// changes state (at the end tag of a special element, for one). A memo, when
// given, must have seen only longer suffixes of the same text.
size_t ContextAfterText(Context& c, std::string_view s, EndTagMemo* memo = nullptr);

// One step of the transition function of `c.state` alone, without the
// special handling of attribute values and end tags.
size_t TransitionStep(Context& c, std::string_view s);

// The characters that end an attribute value with delimiter `d`.
std::string_view DelimEnds(Delim d);

// The end of the run of HTML white space that starts at s[i].
size_t EatWhiteSpace(std::string_view s, size_t i);

// The state a value of an attribute of kind `a` starts in.
State AttrStartState(Attr a);

}  // namespace gotemplate::html
