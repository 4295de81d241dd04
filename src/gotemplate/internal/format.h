// Go's fmt formatting of template values: Sprint, Sprintln and Sprintf with
// the verbs, flags, width, precision, argument indexes and %!verb(type=value)
// notes of Go's fmt package, for the value kinds of value.h, %#v's Go
// syntax included. Not covered: %p (values have no addresses).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "gotemplate/value.h"

namespace gotemplate {

// fmt.Sprint: operands printed with %v, a blank between two operands when
// neither is a string.
void AppendSprint(std::string& out, std::span<const Value> args);
std::string Sprint(std::span<const Value> args);

// fmt.Sprintln: operands printed with %v, always separated by blanks, and a
// newline at the end.
void AppendSprintln(std::string& out, std::span<const Value> args);
std::string Sprintln(std::span<const Value> args);

// fmt.Sprintf.
void AppendSprintf(std::string& out, std::string_view format, std::span<const Value> args);
std::string Sprintf(std::string_view format, std::span<const Value> args);

// One value as %v prints it ("<no value>" for Kind::kNoValue, as the text
// executor prints a missing value).
void AppendValue(std::string& out, const Value& v);

}  // namespace gotemplate
