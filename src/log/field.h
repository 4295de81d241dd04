// Log fields: a key and a typed value, and one constructor per kind.
//
//   log.Info("installed package", log::String("pkg", "kubelet"), log::Int("attempt", 2));
//   log.Error("restart failed", log::NamedError(err));  // the "error" field
//
// Each kind is written under its key as: text, Stringer -> JSON string; integers
// -> JSON number; floats -> JSON number (NaN, +Inf, -Inf as the strings "NaN",
// "+Inf", "-Inf"); Bool -> true/false; Binary -> JSON string of its standard base64
// text; Duration -> JSON string in unit-suffixed form ("1.5s", "2m0s"); Time -> JSON
// string in the line's time form ("2026-12-15T05:28:27.123+0100"); Any -> one JSON
// value (see field_convert.h); a skip field writes nothing, not even its key.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vq::log {

enum class FieldType : std::uint8_t {
  kSkip,
  kString,
  kInt,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kFloat32,
  kFloat64,
  kBool,
  kBinary,
  kDuration,
  kTime,
  kStringer,
  kAny,
};

struct Field {
  std::string key;
  FieldType type = FieldType::kSkip;
  // Signed integers, Bool (0 or 1), Duration (nanoseconds), Time (nanoseconds since
  // the Unix epoch).
  std::int64_t integer = 0;
  // Unsigned integers.
  std::uint64_t uinteger = 0;
  // Float32 and Float64.
  double floating = 0;
  // String and Stringer text, Binary bytes, the JSON text of Any.
  std::string text;

  bool operator==(const Field&) const = default;
};

// A byte string argument: becomes a Binary field when passed as a value. The bytes
// must outlive the logging call only.
struct Bytes {
  std::string_view data;
};

Field String(std::string key, std::string value);
Field Int(std::string key, long value);
Field Int8(std::string key, std::int8_t value);
Field Int16(std::string key, std::int16_t value);
Field Int32(std::string key, std::int32_t value);
Field Int64(std::string key, std::int64_t value);
Field Uint(std::string key, unsigned long value);
Field Uint8(std::string key, std::uint8_t value);
Field Uint16(std::string key, std::uint16_t value);
Field Uint32(std::string key, std::uint32_t value);
Field Uint64(std::string key, std::uint64_t value);
Field Float32(std::string key, float value);
Field Float64(std::string key, double value);
Field Bool(std::string key, bool value);
Field Binary(std::string key, std::string_view bytes);
Field Duration(std::string key, std::chrono::nanoseconds value);
Field Time(std::string key, std::chrono::system_clock::time_point value);
// The text a value gives of itself: `value.String()`.
template <class T>
Field Stringer(std::string key, const T& value);
// The generic conversion for any value (one valid JSON value); see field_convert.h.
template <class T>
Field Any(std::string key, const T& value);
// A field that adds no key.
Field Skip();

// The "error" field with the error's text; adds no key for an empty error.
Field NamedError(const Error& err);

// `value`'s JSON text as a field of kind Any; the caller vouches that it is valid
// JSON.
Field RawJson(std::string key, std::string json);

// Appends `,"key":value` for the field (nothing for a skip field).
void AppendField(std::string& out, const Field& f);

}  // namespace vq::log

#include "log/internal/field_convert.h"  // IWYU pragma: export
