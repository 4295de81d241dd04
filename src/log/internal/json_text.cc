/*
 * Writes strings, integers and floats as JSON text at the end of a caller's string.
 * AppendJsonString adds the quotes and leaves the content to AppendJsonEscaped, which copies plain
 * runs whole and handles the bytes between them one character at a time. Numbers are formatted in
 * stack buffers, and both float widths share one template.
 */
#include "log/internal/json_text.h"

#include <array>
#include <charconv>
#include <cmath>

#include "util/utf8.h"

namespace vq::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that go into a JSON string as they are: printable ASCII but '"' and '\\'.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x80; ++b) {
    plain[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
  }
  return plain;
}();

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  AppendJsonEscaped(out, s);
  out.push_back('"');
}

void AppendJsonEscaped(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the longest run of bytes that need no attention in one go.
    std::size_t run = i;
    while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) {
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) {
      break;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      const std::size_t n = Utf8SequenceLength(s.substr(i));
      // Moving on by a single byte lets a valid sequence right behind the bad byte still be
      // recognised.
      if (n == 0) {
        out.append("\\ufffd");
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (b) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        out.append(esc, 6);
        break;
      }
    }
    ++i;
  }
}

void AppendInt(std::string& out, std::int64_t v) {
  // INT64_MIN, the longest value, takes 20 characters, so to_chars can't run out of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, res.ptr);
}

void AppendUint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, res.ptr);
}

namespace {

template <class F>
void AppendFloat(std::string& out, F v) {
  if (std::isnan(v)) {
    out.append("\"NaN\"");
    return;
  }
  if (std::isinf(v)) {
    out.append(v > 0 ? "\"+Inf\"" : "\"-Inf\"");
    return;
  }
  // Fixed notation of the largest double needs 309 digits plus sign and point.
  char buf[400];
  // Without a precision, to_chars gives the shortest text for F itself: 0.1f becomes 0.1, where
  // widening to double first would give 0.10000000149011612. Tiny values are long too: 5e-324
  // takes 326 characters.
  auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

}  // namespace

void AppendFloat64(std::string& out, double v) { AppendFloat(out, v); }
void AppendFloat32(std::string& out, float v) { AppendFloat(out, v); }

}  // namespace vq::log
