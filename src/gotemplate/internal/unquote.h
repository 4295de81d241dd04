// Go's literal syntax for the constants of templates: strconv.Unquote for
// string literals, UnquoteChar for character constants, the integer and
// float syntaxes of strconv.ParseInt/ParseUint/ParseFloat with base 0, and
// complex constants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gotemplate {

// "..." or `...` to its value; nullopt on bad syntax.
std::optional<std::string> UnquoteString(std::string_view quoted);

// One character (or escape) of a quoted literal at the start of `s`; on
// success sets *value and *rest. `quote` is the literal's quote character.
bool UnquoteChar(std::string_view s, char quote, uint32_t* value, bool* multibyte,
                 std::string_view* rest);

std::optional<int64_t> ParseGoInt(std::string_view s);
std::optional<uint64_t> ParseGoUint(std::string_view s);
std::optional<double> ParseGoFloat(std::string_view s);

// strconv.ParseFloat's outcome; *out is set only for kOk.
enum class FloatStatus : uint8_t { kOk, kInvalid, kRange };
FloatStatus ParseGoFloat(std::string_view s, double* out);

// A complex constant such as 1+2i or 0x1p-2-3e1i, read as Go's template
// parser reads it (with fmt.Sscan). On failure returns false with Go's
// message in *error ("syntax error scanning complex number",
// "strconv.ParseFloat: parsing \"1e999\": value out of range", ...).
bool ParseComplexConstant(std::string_view text, double* real, double* imag, std::string* error);

}  // namespace gotemplate
