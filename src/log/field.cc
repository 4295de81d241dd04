/*
 * Builds typed log fields and writes them out as JSON object members. A constructor puts the value
 * into one slot of Field (integer, uinteger, floating or text) and records the kind; AppendField
 * later picks the slot and the format by that kind, so a new kind has to be handled on both sides.
 * The detail functions supply text for the conversion templates in field_convert.h, which keeps
 * formatting code out of that header.
 */
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "log/field.h"
#include "log/internal/duration_text.h"
#include "log/internal/json_text.h"
#include "log/time_text.h"
#include "util/base64.h"

namespace vq::log {
namespace {

Field Make(std::string key, FieldType type) {
  Field f;
  f.key = std::move(key);
  f.type = type;
  return f;
}

Field Signed(std::string key, FieldType type, std::int64_t v) {
  Field f = Make(std::move(key), type);
  f.integer = v;
  return f;
}

Field Unsigned(std::string key, FieldType type, std::uint64_t v) {
  Field f = Make(std::move(key), type);
  f.uinteger = v;
  return f;
}

}  // namespace

Field String(std::string key, std::string value) {
  Field f = Make(std::move(key), FieldType::kString);
  f.text = std::move(value);
  return f;
}
Field Int(std::string key, long value) { return Signed(std::move(key), FieldType::kInt, value); }
Field Int8(std::string key, std::int8_t value) {
  return Signed(std::move(key), FieldType::kInt8, value);
}
Field Int16(std::string key, std::int16_t value) {
  return Signed(std::move(key), FieldType::kInt16, value);
}
Field Int32(std::string key, std::int32_t value) {
  return Signed(std::move(key), FieldType::kInt32, value);
}
Field Int64(std::string key, std::int64_t value) {
  return Signed(std::move(key), FieldType::kInt64, value);
}
Field Uint(std::string key, unsigned long value) {
  return Unsigned(std::move(key), FieldType::kUint, value);
}
Field Uint8(std::string key, std::uint8_t value) {
  return Unsigned(std::move(key), FieldType::kUint8, value);
}
Field Uint16(std::string key, std::uint16_t value) {
  return Unsigned(std::move(key), FieldType::kUint16, value);
}
Field Uint32(std::string key, std::uint32_t value) {
  return Unsigned(std::move(key), FieldType::kUint32, value);
}
Field Uint64(std::string key, std::uint64_t value) {
  return Unsigned(std::move(key), FieldType::kUint64, value);
}
Field Float32(std::string key, float value) {
  Field f = Make(std::move(key), FieldType::kFloat32);
  f.floating = value;
  return f;
}
Field Float64(std::string key, double value) {
  Field f = Make(std::move(key), FieldType::kFloat64);
  f.floating = value;
  return f;
}
Field Bool(std::string key, bool value) {
  return Signed(std::move(key), FieldType::kBool, value ? 1 : 0);
}
Field Binary(std::string key, std::string_view bytes) {
  Field f = Make(std::move(key), FieldType::kBinary);
  // Copies the bytes, embedded NULs included, so the caller's buffer may go away afterwards.
  // Base64 encoding waits until AppendField.
  f.text.assign(bytes);
  return f;
}
Field Duration(std::string key, std::chrono::nanoseconds value) {
  return Signed(std::move(key), FieldType::kDuration, value.count());
}
Field Time(std::string key, std::chrono::system_clock::time_point value) {
  // The clock's tick length depends on the standard library, so the time is stored in fixed
  // nanoseconds. A signed 64-bit count of these reaches to the year 2262.
  return Signed(
      std::move(key), FieldType::kTime,
      std::chrono::duration_cast<std::chrono::nanoseconds>(value.time_since_epoch()).count());
}
// A default Field already has type kSkip.
Field Skip() { return Field(); }

Field NamedError(const Error& err) { return detail::ErrorField("error", err); }

Field RawJson(std::string key, std::string json) {
  Field f = Make(std::move(key), FieldType::kAny);
  f.text = std::move(json);
  return f;
}

void AppendField(std::string& out, const Field& f) {
  // Leaves before the comma is written, so a skipped field cannot produce an empty member.
  if (f.type == FieldType::kSkip) {
    return;
  }
  // The comma comes first, so the caller must already have written a member of the same object.
  out.push_back(',');
  AppendJsonString(out, f.key);
  out.push_back(':');
  switch (f.type) {
    // Not reached after the early return. It is listed so that the switch names every FieldType
    // without a default, which lets the compiler warn when a new kind is not handled.
    case FieldType::kSkip:
      break;
    case FieldType::kString:
    case FieldType::kStringer:
      AppendJsonString(out, f.text);
      break;
    case FieldType::kInt:
    case FieldType::kInt8:
    case FieldType::kInt16:
    case FieldType::kInt32:
    case FieldType::kInt64:
      AppendInt(out, f.integer);
      break;
    case FieldType::kUint:
    case FieldType::kUint8:
    case FieldType::kUint16:
    case FieldType::kUint32:
    case FieldType::kUint64:
      AppendUint(out, f.uinteger);
      break;
    case FieldType::kFloat32:
      // Narrowing restores exactly the float that Float32 widened. Formatted as a double, 0.1f
      // would come out as 0.10000000149011612.
      AppendFloat32(out, static_cast<float>(f.floating));
      break;
    case FieldType::kFloat64:
      AppendFloat64(out, f.floating);
      break;
    case FieldType::kBool:
      out.append(f.integer != 0 ? "true" : "false");
      break;
    case FieldType::kBinary:
      out.push_back('"');
      // Base64 text holds no quote, backslash or control character, so it can go between plain
      // quotes without JSON escaping.
      AppendBase64(out, f.text);
      out.push_back('"');
      break;
    case FieldType::kDuration:
      out.push_back('"');
      AppendDuration(out, std::chrono::nanoseconds(f.integer));
      out.push_back('"');
      break;
    case FieldType::kTime:
      out.push_back('"');
      // Undoes the conversion made in Time, from nanoseconds to the clock's own tick.
      AppendLocalTime(out, std::chrono::system_clock::time_point(
                               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::nanoseconds(f.integer))));
      out.push_back('"');
      break;
    case FieldType::kAny:
      // Empty text would leave the key without a value and break the whole line, so null stands
      // in. Other text goes out as it is, neither escaped nor checked.
      out.append(f.text.empty() ? std::string_view("null") : std::string_view(f.text));
      break;
  }
}

namespace detail {

std::string FloatKeyText(double v, bool is32) {
  if (std::isnan(v)) {
    return "NaN";
  }
  if (std::isinf(v)) {
    return v > 0 ? "+Inf" : "-Inf";
  }
  // Go's %v: shortest digits, exponent form when the exponent is below -4 or at
  // least 6 ("1e+06", "0.0001").
  char buf[400];
  std::to_chars_result res;
  // The float overload gives the shortest digits that identify the value as a float: 0.1f yields
  // "1e-01", where the double overload would add the digits of the widened value.
  if (is32) {
    res =
        std::to_chars(buf, buf + sizeof(buf), static_cast<float>(v), std::chars_format::scientific);
  } else {
    res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  }
  std::string sci(buf, res.ptr);
  const std::size_t e = sci.find('e');
  // The scientific form is written first because it reveals the decimal exponent; stoi accepts its
  // sign and leading zero, so "+06" gives 6. For example 1234567.0 becomes "1.234567e+06" and is
  // returned like that, while 1.5 becomes "1.5e+00", has exponent 0 and is written again as "1.5".
  // Zero gives "0e+00" and ends as "0".
  const int exp = std::stoi(sci.substr(e + 1));
  if (exp < -4 || exp >= 6) {
    return sci;
  }
  if (is32) {
    res = std::to_chars(buf, buf + sizeof(buf), static_cast<float>(v), std::chars_format::fixed);
  } else {
    res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  }
  return std::string(buf, res.ptr);
}

std::string PointerText(const void* p) {
  char buf[32];
  // The hexadecimal digits are lower case without padding. A 64-bit address needs at most 19
  // characters with prefix and NUL, well within the buffer.
  std::snprintf(buf, sizeof(buf), "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(p));
  return buf;
}

std::string DurationKeyText(std::chrono::nanoseconds d) { return DurationText(d); }

// The result includes the surrounding quotes, so Any can pass it to RawJson as a complete JSON
// value.
std::string JsonStringOf(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

Field ErrorField(std::string key, const Error& err) {
  if (err.ok()) {
    return Skip();
  }
  // The message is taken now, so the field does not depend on err afterwards.
  return String(std::move(key), err.Message());
}

}  // namespace detail
}  // namespace vq::log
