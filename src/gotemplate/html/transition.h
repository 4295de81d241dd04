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

#include "gotemplate/html/context.h"

namespace gotemplate::html {

// Consumes some bytes from the front of `s` in context `c`, updates `c` and
// returns how many bytes it consumed. It may consume nothing when it only
// changes state (at the end tag of a special element, for one).
size_t ContextAfterText(Context& c, std::string_view s);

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
