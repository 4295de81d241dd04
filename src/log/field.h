// Log fields and their constructors.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vq::log {

struct Field {
  // Filled in by the logger implementation.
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
// The generic conversion for any other value (one valid JSON value).
template <class T>
Field Any(std::string key, const T& value);

// The "error" field with the error's text; adds no key for an empty error.
Field NamedError(const Error& err);

}  // namespace vq::log
