// How the escapers turn the values they are given into text.
#pragma once

#include <span>
#include <string>

#include "gotemplate/value.h"

namespace gotemplate::html {

// The text an escaper works on: a single string as it is; otherwise the
// operands printed as fmt.Sprint does, leaving out untyped nils. So a nil or
// missing value printed alone gives no text at all.
std::string Stringify(std::span<const Value> args);

// The arguments of a predefined `html` or `urlquery` call moved in front of
// it: a single string as it is, otherwise fmt.Sprint of all operands (a nil
// prints as "<nil>").
std::string EvalArgs(std::span<const Value> args);

}  // namespace gotemplate::html
