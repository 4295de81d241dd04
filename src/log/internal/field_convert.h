// Turning arbitrary C++ values into log fields and keys.
//
// `Any(key, value)` and the value side of a level method's argument list map a
// value by its exact type:
//
//   std::string, std::string_view, const char*, char arrays  -> String
//   char                                                     -> String (one char)
//   int8_t Int8, int16_t Int16, int32_t (int) Int32, int64_t (long, long long) Int64
//   uint8_t Uint8, uint16_t Uint16, uint32_t Uint32, uint64_t (unsigned long,
//   unsigned long long) Uint64; other integer types (wchar_t, char16_t, ...) Int64 or
//   Uint64 by their sign
//   float Float32, double Float64 (long double too)
//   bool                                                     -> Bool
//   std::chrono::duration<...>                               -> Duration
//   std::chrono::system_clock::time_point (any precision)    -> Time
//   std::vector<std::uint8_t>, log::Bytes                    -> Binary
//   vq::Error  -> its text under the key (no key for an empty error)
//   a type with .String()                                    -> Stringer
//   and as JSON (kind Any): nullptr and null pointers -> null; enums -> the number;
//   other pointers -> "0x..." string; types with operator<< -> the printed text as
//   a string; anything else -> the string "<unprintable>".
//
// `KeyText(value)` is the default text form used when a value stands at a key
// position: text stays itself, integers give their decimal digits, floats their
// shortest form ("1.5", "1e+06"), bool "true"/"false", nullptr and null char
// pointers "<nil>", durations their unit-suffixed form, .String() types that text,
// printable types their printed text, anything else "<unprintable>".
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "log/field.h"
#include "util/error.h"

namespace vq::log {
namespace detail {

template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <class T>
struct IsSystemTime : std::false_type {};
template <class D>
struct IsSystemTime<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};

template <class T>
concept HasStringMethod = requires(const T& v) {
  {std::string(v.String())};
};

template <class T>
concept Streamable = requires(std::ostream& os, const T& v) {
  {os << v};
};

template <class T>
concept TextLike = std::is_convertible_v<const T&, std::string_view> && !std::is_pointer_v<T> &&
                   !std::is_array_v<T> && !std::is_same_v<T, std::nullptr_t>;

template <class T>
constexpr bool kIsCharPointer =
    std::is_pointer_v<T>&& std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>;

template <class T>
constexpr bool kIsCharArray =
    std::is_array_v<T>&& std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>;

// A char array's text up to its first NUL (string literals carry one).
template <class T>
std::string_view ArrayText(const T& arr) {
  constexpr std::size_t kLength = std::extent_v<T>;
  std::size_t len = 0;
  while (len < kLength && arr[len] != '\0') {
    ++len;
  }
  return std::string_view(arr, len);
}

template <class T>
std::string Printed(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

std::string FloatKeyText(double v, bool is32);
std::string PointerText(const void* p);
std::string DurationKeyText(std::chrono::nanoseconds d);
std::string JsonStringOf(std::string_view text);
Field ErrorField(std::string key, const Error& err);

}  // namespace detail

// The default text form of a value at a key position.
template <class T>
std::string KeyText(const T& value) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return "<nil>";
  } else if constexpr (std::is_same_v<D, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<D, char>) {
    return std::string(1, value);
  } else if constexpr (detail::kIsCharArray<D>) {
    return std::string(detail::ArrayText(value));
  } else if constexpr (detail::kIsCharPointer<D>) {
    return value == nullptr ? std::string("<nil>") : std::string(value);
  } else if constexpr (detail::TextLike<D>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_integral_v<D>) {
    return std::to_string(value);
  } else if constexpr (std::is_floating_point_v<D>) {
    return detail::FloatKeyText(static_cast<double>(value), std::is_same_v<D, float>);
  } else if constexpr (std::is_enum_v<D>) {
    return std::to_string(static_cast<std::underlying_type_t<D>>(value));
  } else if constexpr (detail::IsDuration<D>::value) {
    return detail::DurationKeyText(std::chrono::duration_cast<std::chrono::nanoseconds>(value));
  } else if constexpr (std::is_same_v<D, Error>) {
    return value.ok() ? std::string("<nil>") : value.Message();
  } else if constexpr (detail::HasStringMethod<D>) {
    return std::string(value.String());
  } else if constexpr (std::is_pointer_v<D>) {
    return value == nullptr ? std::string("<nil>") : detail::PointerText(value);
  } else if constexpr (detail::Streamable<D>) {
    return detail::Printed(value);
  } else {
    return "<unprintable>";
  }
}

template <class T>
Field Stringer(std::string key, const T& value) {
  Field f;
  f.key = std::move(key);
  f.type = FieldType::kStringer;
  f.text = std::string(value.String());
  return f;
}

template <class T>
Field Any(std::string key, const T& value) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, Field>) {
    return value;
  } else if constexpr (std::is_same_v<D, Bytes>) {
    return Binary(std::move(key), value.data);
  } else if constexpr (std::is_same_v<D, std::vector<std::uint8_t>>) {
    return Binary(std::move(key),
                  std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  } else if constexpr (std::is_same_v<D, bool>) {
    return Bool(std::move(key), value);
  } else if constexpr (std::is_same_v<D, char>) {
    return String(std::move(key), std::string(1, value));
  } else if constexpr (std::is_same_v<D, signed char>) {
    return Int8(std::move(key), value);
  } else if constexpr (std::is_same_v<D, short>) {
    return Int16(std::move(key), value);
  } else if constexpr (std::is_same_v<D, int>) {
    return Int32(std::move(key), value);
  } else if constexpr (std::is_same_v<D, long> || std::is_same_v<D, long long>) {
    return Int64(std::move(key), static_cast<std::int64_t>(value));
  } else if constexpr (std::is_same_v<D, unsigned char>) {
    return Uint8(std::move(key), value);
  } else if constexpr (std::is_same_v<D, unsigned short>) {
    return Uint16(std::move(key), value);
  } else if constexpr (std::is_same_v<D, unsigned>) {
    return Uint32(std::move(key), value);
  } else if constexpr (std::is_same_v<D, unsigned long> || std::is_same_v<D, unsigned long long>) {
    return Uint64(std::move(key), static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    // Other character types (wchar_t, ...).
    return Int64(std::move(key), static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<D>) {
    return Uint64(std::move(key), static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_same_v<D, float>) {
    return Float32(std::move(key), value);
  } else if constexpr (std::is_floating_point_v<D>) {
    return Float64(std::move(key), static_cast<double>(value));
  } else if constexpr (detail::IsDuration<D>::value) {
    return Duration(std::move(key), std::chrono::duration_cast<std::chrono::nanoseconds>(value));
  } else if constexpr (detail::IsSystemTime<D>::value) {
    return Time(std::move(key),
                std::chrono::time_point_cast<std::chrono::system_clock::duration>(value));
  } else if constexpr (detail::kIsCharArray<D>) {
    return String(std::move(key), std::string(detail::ArrayText(value)));
  } else if constexpr (detail::kIsCharPointer<D>) {
    if (value == nullptr) {
      return RawJson(std::move(key), "null");
    }
    return String(std::move(key), std::string(value));
  } else if constexpr (detail::TextLike<D>) {
    return String(std::move(key), std::string(std::string_view(value)));
  } else if constexpr (std::is_same_v<D, Error>) {
    return detail::ErrorField(std::move(key), value);
  } else if constexpr (detail::HasStringMethod<D>) {
    return Stringer(std::move(key), value);
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return RawJson(std::move(key), "null");
  } else if constexpr (std::is_enum_v<D>) {
    return RawJson(std::move(key), std::to_string(static_cast<std::underlying_type_t<D>>(value)));
  } else if constexpr (std::is_pointer_v<D>) {
    if (value == nullptr) {
      return RawJson(std::move(key), "null");
    }
    return RawJson(std::move(key), detail::JsonStringOf(detail::PointerText(value)));
  } else if constexpr (detail::Streamable<D>) {
    return RawJson(std::move(key), detail::JsonStringOf(detail::Printed(value)));
  } else {
    return RawJson(std::move(key), "\"<unprintable>\"");
  }
}

// The value side of the pairing pass: no field for an empty key, else the value
// under the key by the table above.
template <class T>
std::optional<Field> InterfaceToField(std::string key, const T& value) {
  if (key.empty()) {
    return std::nullopt;
  }
  return Any(std::move(key), value);
}

}  // namespace vq::log
