// JSON text pieces that the line encoder is made of. Every function appends to
// `out` and always yields valid JSON, whatever bytes it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vq::log {

// `s` as a quoted JSON string. Invalid UTF-8 bytes become U+FFFD (one per byte);
// control characters are escaped (\n, \r, \t, else \u00XX), as are '"' and '\'.
void AppendJsonString(std::string& out, std::string_view s);
// The same without the quotes.
void AppendJsonEscaped(std::string& out, std::string_view s);

// Decimal integers.
void AppendInt(std::string& out, std::int64_t v);
void AppendUint(std::string& out, std::uint64_t v);

// The shortest decimal text that reads back as the same value, without exponent;
// NaN and the infinities are not numbers in JSON and are written as the strings
// "NaN", "+Inf" and "-Inf".
void AppendFloat64(std::string& out, double v);
void AppendFloat32(std::string& out, float v);

}  // namespace vq::log
