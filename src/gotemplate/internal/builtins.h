// The built-in functions of the template language (and, or, not, len,
// index, slice, print, printf, println, eq, ne, lt, le, gt, ge, html, js,
// urlquery, call) with Go's argument rules and error texts.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "gotemplate/value.h"

namespace gotemplate {

enum class Builtin : uint8_t {
  kNone,
  kAnd,
  kOr,
  kNot,
  kLen,
  kIndex,
  kSlice,
  kPrint,
  kPrintf,
  kPrintln,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kHtml,
  kJs,
  kUrlquery,
  kCall,
};

// How the executor evaluates a function's arguments, as Go does by the
// parameter types: as values (nil and missing kept apart), as "any" (both
// passed as nil), or a first parameter of type string (printf's format).
enum class ArgKind : uint8_t { kValue, kAny, kStringThenAny };

struct BuiltinInfo {
  std::string_view name;
  Builtin id;
  int fixed;      // parameters before the variadic part (or all of them)
  bool variadic;  //
  ArgKind args;
};

// The built-in of that name, or nullptr.
const BuiltinInfo* FindBuiltin(std::string_view name);

// Calls a built-in other than and/or (which the executor evaluates lazily).
// On failure returns false with the message in *error.
bool CallBuiltin(Builtin id, std::span<const Value> args, Value* result, std::string* error);

// text/template's escapers for the html, js and urlquery functions.
void AppendHTMLEscaped(std::string& out, std::string_view s);
void AppendJSEscaped(std::string& out, std::string_view s);
void AppendQueryEscaped(std::string& out, std::string_view s);

// Comparison helpers shared with the tests: eq's rules for two values.
bool BuiltinEqual(const Value& a, const Value& b, bool* equal, std::string* error);

}  // namespace gotemplate
