// The parsing of one fmt directive: after a '%', the flags, an argument
// index, the width and precision (numbers, or '*' taking them from the
// arguments, each optionally indexed) and the verb, with Go's rules for bad
// indexes and widths.
//
//   ArgCursor cursor;
//   Directive d = ParseDirective("%-*d", 1, args, cursor);
//   // d.spec.minus, d.spec.wid from args[0], d.verb == 'd', cursor.next == 1
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "gotemplate/value.h"

namespace gotemplate {

// The formatting state of one verb: flags, width and precision.
struct FormatSpec {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  // %+v and %#v: the plus and sharp flags of a 'v' verb.
  bool plus_v = false;
  bool sharp_v = false;
  bool wid_present = false;
  bool prec_present = false;
  int wid = 0;
  int prec = 0;
};

// Where the directives of one format stand among the arguments.
struct ArgCursor {
  // The argument that the next verb prints.
  size_t next = 0;
  // Whether an explicit index [n] has appeared (no EXTRA note then).
  bool reordered = false;
};

struct Directive {
  FormatSpec spec;
  // The verb; has_verb is false when the format ends before it.
  uint32_t verb = 0;
  bool has_verb = false;
  // Just past the directive in the format.
  size_t end = 0;
  // False after an index that names no argument or a misplaced one.
  bool good_arg_num = true;
  // A '*' width or precision whose argument is no integer in range: Go
  // writes %!(BADWIDTH) or %!(BADPREC) before the verb's output.
  bool bad_width = false;
  bool bad_prec = false;
};

// Parses the directive that starts at format[start], just after its '%'.
// Width and precision given as '*' consume arguments from `cursor`, and an
// index [n] moves it; the verb's own argument is left at cursor.next.
Directive ParseDirective(std::string_view format, size_t start, std::span<const Value> args,
                         ArgCursor& cursor);

}  // namespace gotemplate
