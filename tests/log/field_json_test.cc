// How each field kind is written, JSON string escaping, durations and time texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>

#include "log/field.h"
#include "log/internal/duration_text.h"
#include "log/internal/json_text.h"
#include "log/time_text.h"

namespace vq::log {
namespace {

// Returns a C string where other stringers may return std::string; both have to be accepted.
struct Hangup {
  const char* String() const { return "hangup"; }
};

// The result begins with the comma that separates the field from whatever stands before it in the
// line.
std::string Json(const Field& f) {
  std::string out;
  AppendField(out, f);
  return out;
}

std::string Escaped(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

// Covers the limits of the integer kinds and the values JSON cannot express as numbers: NaN and
// the infinities are written as quoted strings so that the line stays parseable.
TEST(FieldJsonTest, EachConstructorWritesItsKind) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Field field;
    std::string want;
  };
  // The smallest int is spelled -2147483647 - 1 because 2147483648 alone does not fit an int. The
  // Binary rows of one to four bytes go through each padding length, and the last one yields both
  // '/' and '+'. It passes its length because a zero byte would otherwise end the string at once.
  // RawJson goes in unquoted, whereas keys are escaped like any other string.
  const Case cases[] = {
      {String("s", "text"), R"(,"s":"text")"},
      {Int("i", -9000000000L), R"(,"i":-9000000000)"},
      {Int8("i8", -128), R"(,"i8":-128)"},
      {Int16("i16", 32767), R"(,"i16":32767)"},
      {Int32("i32", -2147483647 - 1), R"(,"i32":-2147483648)"},
      {Int64("i64", std::numeric_limits<std::int64_t>::max()), R"(,"i64":9223372036854775807)"},
      {Uint("u", 4000000000000UL), R"(,"u":4000000000000)"},
      {Uint8("u8", 255), R"(,"u8":255)"},
      {Uint16("u16", 65535), R"(,"u16":65535)"},
      {Uint32("u32", 4294967295u), R"(,"u32":4294967295)"},
      {Uint64("u64", std::numeric_limits<std::uint64_t>::max()), R"(,"u64":18446744073709551615)"},
      {Float32("f32", 0.1f), R"(,"f32":0.1)"},
      {Float32("f32", 16777216.0f), R"(,"f32":16777216)"},
      {Float64("f64", 0.1), R"(,"f64":0.1)"},
      {Float64("f64", -2.5), R"(,"f64":-2.5)"},
      {Float64("f64", 1e21), R"(,"f64":1000000000000000000000)"},
      {Float64("nan", std::nan("")), R"(,"nan":"NaN")"},
      {Float64("inf", inf), R"(,"inf":"+Inf")"},
      {Float32("ninf", -std::numeric_limits<float>::infinity()), R"(,"ninf":"-Inf")"},
      {Bool("t", true), R"(,"t":true)"},
      {Bool("f", false), R"(,"f":false)"},
      {Binary("b", ""), R"(,"b":"")"},
      {Binary("b", "f"), R"(,"b":"Zg==")"},
      {Binary("b", "fo"), R"(,"b":"Zm8=")"},
      {Binary("b", "foo"), R"(,"b":"Zm9v")"},
      {Binary("b", "foob"), R"(,"b":"Zm9vYg==")"},
      {Binary("b", std::string_view("\x00\xff\xfe\x3e", 4)), R"(,"b":"AP/+Pg==")"},
      {Duration("d", std::chrono::milliseconds(1500)), R"(,"d":"1.5s")"},
      {Stringer("sig", Hangup{}), R"(,"sig":"hangup")"},
      {Skip(), ""},
      {NamedError(vq::Error()), ""},
      {NamedError(vq::Error::New("x \"quoted\"")), R"(,"error":"x \"quoted\"")"},
      {RawJson("raw", "[1,2]"), R"(,"raw":[1,2])"},
      {String("we\"ird\nkey", "v"), R"(,"we\"ird\nkey":"v")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json(c.field), c.want) << c.field.key;
  }
}

TEST(FieldJsonTest, TimeFieldUsesTheLineTimeForm) {
  const auto t =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'765'000'000'042));
  // 42 milliseconds must appear as .042, with the leading zero. The pattern leaves date, hour and
  // zone open because they depend on where the test runs.
  const std::string json = Json(Time("at", t));
  EXPECT_TRUE(std::regex_match(
      json, std::regex(R"re(,"at":"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.042(Z|[+-]\d{4})")re")))
      << json;
}

TEST(JsonStringTest, EscapesControlCharactersQuotesAndBackslashes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nfeed\ttab\rcr", R"("line\nfeed\ttab\rcr")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"bad \xff byte", R"("bad \ufffd byte")"},
      {"cut \xC3", R"("cut \ufffd")"},
      {"overlong \xC0\xAF", R"("overlong \ufffd\ufffd")"},
      {"surrogate \xED\xA0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
      {"too big \xF4\x90\x80\x80", R"("too big \ufffd\ufffd\ufffd\ufffd")"},
      {"lone continuation \x80", R"("lone continuation \ufffd")"},
      {"truncated \xE2\x82", R"("truncated \ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Escaped(c.in), c.want) << c.in;
  }
}

TEST(JsonStringTest, AnyBytesGiveValidJsonAndValidTextRoundTrips) {
  // A fixed seed repeats the same inputs on each run, so a reported input number can be found
  // again.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> len(0, 40);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 5000; ++i) {
    // Length 0 is possible, so the empty string is among the inputs.
    std::string in(static_cast<std::size_t>(len(rng)), '\0');
    for (char& c : in) {
      // Bias towards the interesting ranges: controls, ASCII and UTF-8 lead bytes.
      c = static_cast<char>(
          i % 2 == 0 ? byte(rng)
                     : (byte(rng) % 2 ? 0xC0 + byte(rng) % 0x35 : 0x80 + byte(rng) % 0x40));
    }
    const std::string out = Escaped(in);
    // The final false turns exceptions off: bad input comes back as a discarded value, which the
    // next check can report with its input number.
    nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "invalid JSON for input #" << i;
    ASSERT_TRUE(j.is_string());
    // Text that was valid UTF-8 reads back unchanged.
    if (out.find("\\ufffd") == std::string::npos) {
      // Without a replacement mark in the output no byte was lost, so decoding has to give back
      // the exact input, control characters included.
      EXPECT_EQ(j.get<std::string>(), in);
    }
  }
}

TEST(DurationTextTest, GoUnitSuffixedForm) {
  using namespace std::chrono_literals;
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  // Below one second a single unit is used, with a fraction if needed. From one second up, the
  // smaller units are kept even when zero, as in 2m0s and 1h0m0s, and hours are not turned into
  // days. The bytes C2 B5 are the micro sign in UTF-8. The last row is the smallest 64-bit count,
  // whose magnitude is one more than the largest and so cannot be negated in the same type.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\xC2\xB5s"},
      {1500ns, "1.5\xC2\xB5s"},
      {1ms, "1ms"},
      {2200us, "2.2ms"},
      {500ms, "500ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {2min, "2m0s"},
      {90s, "1m30s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3500ms, "1h2m3.5s"},
      {100h + 1ns, "100h0m0.000000001s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()),
       "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()),
       "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DurationText(c.d), c.want) << c.d.count();
  }
}

TEST(TimeTextTest, MillisecondsAndZoneOffset) {
  struct Case {
    // Seconds east of UTC; negative means west.
    long offset;
    int millis;
    const char* want;
  };
  // An offset of -5400 seconds is an hour and a half, so -0130. Zero is written as Z, not +0000.
  const Case cases[] = {
      {0, 123, "2026-12-15T05:28:27.123Z"},          {3600, 123, "2026-12-15T05:28:27.123+0100"},
      {-5400, 7, "2026-12-15T05:28:27.007-0130"},    {19800, 0, "2026-12-15T05:28:27.000+0530"},
      {-36000, 999, "2026-12-15T05:28:27.999-1000"},
  };
  for (const Case& c : cases) {
    std::string out;
    // The offset only adds the suffix: the clock reading passed in stays 05:28:27 in all cases.
    AppendTimeText(out, 2026, 12, 15, 5, 28, 27, c.millis, c.offset);
    EXPECT_EQ(out, c.want);
  }
  std::string early;
  // Short numbers are padded with zeros, the year to four digits and the milliseconds to three.
  AppendTimeText(early, 987, 1, 2, 3, 4, 5, 6, 0);
  EXPECT_EQ(early, "0987-01-02T03:04:05.006Z");
}

TEST(TimeTextTest, InstantsBeforeTheEpochRoundDown) {
  // 1969-12-31T23:59:59.900 UTC: the second is the one before the epoch.
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(-100));
  std::string out;
  // -100 ms has to split into second -1 plus 900 ms. Cutting towards zero would give second 0 and
  // a negative remainder.
  AppendLocalTime(out, t);
  EXPECT_TRUE(
      std::regex_match(out, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:59\.900(Z|[+-]\d{4}))")))
      << out;
}

}  // namespace
}  // namespace vq::log
