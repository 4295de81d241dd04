// Values printed into script as JavaScript expressions.
#pragma once

#include <span>
#include <string>

#include "gotemplate/value.h"

namespace gotemplate::html {

// Appends `v` as JSON the way Go's encoding/json marshals it: records as
// objects in field order, maps with sorted keys, byte strings in base64, nil
// as null, floats in the shortest form that round-trips, and <, >, &,
// U+2028 and U+2029 escaped in strings. Returns false, with the error text in
// `err`, for a value JSON cannot hold (NaN, infinities).
bool AppendJson(std::string& out, const Value& v, std::string* err);

// A value as a JS expression: its JSON, with blanks around it when it starts
// or ends with an identifier character (so "x in{{.}}" stays two tokens).
// Several operands are printed together as one string first. A value JSON
// cannot hold becomes " /* error */null ".
std::string JsValEscape(std::span<const Value> args);

}  // namespace gotemplate::html
