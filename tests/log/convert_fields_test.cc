// The pairing pass over a level method's free arguments, and the mapping of C++
// values to field kinds and key texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"

namespace vq::log {
namespace {

const vq::Error errBoom = vq::Error::New("boom");

// Its String() method is what makes the conversion treat it as a stringer.
struct Signal {
  std::string String() const { return "terminated"; }
};

// Has no String(), only a stream operator, so it takes the route for values that can merely be
// printed.
struct Printable {
  int v;
};
std::ostream& operator<<(std::ostream& os, const Printable& p) {
  return os << "printable<" << p.v << ">";
}

// Offers neither String() nor a stream operator, so there is no text to get from it and a fixed
// placeholder is expected.
struct Opaque {
  int v;
};

// A scoped enum does not convert to an integer by itself; the expected text is its underlying
// value, 3.
enum class Color { kRed = 3 };

// JSON text of the fields, as they would follow "msg" in a line.
std::string Json(const std::vector<Field>& fields) {
  std::string out;
  for (const Field& f : fields) {
    // AppendField writes the leading comma itself, so the fields simply follow one another and an
    // empty list gives an empty string.
    AppendField(out, f);
  }
  return out;
}

// Arguments are counted from position 0. A plain value at an even position becomes the pending
// key, and one at an odd position is its value. A field, a field list or an error is added by
// itself but still uses up one position, which shifts what follows. With "k", "v", errBoom, "x", 2
// the error sits at 2, so "x" at 3 has no key to go with and 2 at position 4 is a key without a
// value; both vanish.
TEST(ConvertFieldsTest, PairingPass) {
  const Field n = Int("n", 1);
  const std::vector<Field> list = {String("a", "x"), Bool("b", true)};
  struct Case {
    const char* name;
    std::vector<Field> got;
    std::string want;
  };
  const Case cases[] = {
      {"empty list", ConvertFields(), ""},
      {"key and value", ConvertFields("pkg", "kubelet"), R"(,"pkg":"kubelet")"},
      {"two pairs", ConvertFields("a", 1, "b", "two"), R"(,"a":1,"b":"two")"},
      {"lone value at position 0", ConvertFields("dangling"), ""},
      {"trailing key", ConvertFields("a", 1, "b"), R"(,"a":1)"},
      {"error after its key: one error field", ConvertFields("error", errBoom),
       R"(,"error":"boom")"},
      {"key, value, error, key, value: the last pair is off by one",
       ConvertFields("k", "v", errBoom, "x", 2), R"(,"k":"v","error":"boom")"},
      {"field, then key and value: the key lands on an odd position", ConvertFields(n, "k", "v"),
       R"(,"n":1)"},
      {"the key pending across a field is replaced at the next even position",
       ConvertFields("k", n, "v", 2), R"(,"n":1,"v":2)"},
      {"error keeps position: next pair still pairs", ConvertFields("a", errBoom, "b", "c"),
       R"(,"error":"boom","b":"c")"},
      {"field list appended element by element", ConvertFields(list, n),
       R"(,"a":"x","b":true,"n":1)"},
      {"field list counts as one position", ConvertFields(list, "k", "v"), R"(,"a":"x","b":true)"},
      {"empty error adds nothing", ConvertFields(vq::Error(), "k", "v"), ""},
      {"empty key drops the value", ConvertFields("", "v", "k", 1), R"(,"k":1)"},
      {"number as key", ConvertFields(42, "answer"), R"(,"42":"answer")"},
      {"nullptr as key", ConvertFields(nullptr, 1), R"(,"<nil>":1)"},
      {"stringer as key and value", ConvertFields(Signal{}, Signal{}),
       R"(,"terminated":"terminated")"},
      {"error as value under a key is an error argument", ConvertFields("cause", errBoom, "x", 1),
       R"(,"error":"boom","x":1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json(c.got), c.want) << c.name;
  }
}

// The static C++ type picks the field kind, so types that look alike can part ways: char is text
// while int8_t is a number, and char16_t is written as its code, 65 for 'A'.
TEST(ConvertFieldsTest, ValueTypesMapToFieldKinds) {
  using std::chrono::system_clock;
  // In base64 the three bytes 00 ff 10 fill exactly four characters, AP8Q, without padding.
  const std::vector<std::uint8_t> bytes = {0x00, 0xff, 0x10};
  // A variable rather than a literal, so that a real pointer is passed and not a character array.
  const char* cstr = "c";
  struct Case {
    const char* name;
    // Optional because the conversion can fail; the loop checks for a value before it
    // dereferences.
    std::optional<Field> got;
    FieldType type;
    std::string json;
  };
  // The text is compared as well as the kind, because one kind can hold several forms: kAny covers
  // null, the enum's number, streamed text and the placeholder. A null char pointer must end up
  // there too, as it has no string to read.
  const Case cases[] = {
      {"std::string", InterfaceToField("k", std::string("s")), FieldType::kString, R"("s")"},
      {"const char*", InterfaceToField("k", cstr), FieldType::kString, R"("c")"},
      {"string_view", InterfaceToField("k", std::string_view("sv")), FieldType::kString, R"("sv")"},
      {"char", InterfaceToField("k", 'x'), FieldType::kString, R"("x")"},
      {"int8_t", InterfaceToField("k", std::int8_t{-8}), FieldType::kInt8, "-8"},
      {"int16_t", InterfaceToField("k", std::int16_t{-16}), FieldType::kInt16, "-16"},
      {"int", InterfaceToField("k", -32), FieldType::kInt32, "-32"},
      {"long", InterfaceToField("k", -64L), FieldType::kInt64, "-64"},
      {"long long", InterfaceToField("k", std::numeric_limits<long long>::min()), FieldType::kInt64,
       "-9223372036854775808"},
      {"uint8_t", InterfaceToField("k", std::uint8_t{200}), FieldType::kUint8, "200"},
      {"uint16_t", InterfaceToField("k", std::uint16_t{60000}), FieldType::kUint16, "60000"},
      {"unsigned", InterfaceToField("k", 4000000000u), FieldType::kUint32, "4000000000"},
      {"unsigned long", InterfaceToField("k", std::numeric_limits<unsigned long>::max()),
       FieldType::kUint64, "18446744073709551615"},
      {"unsigned long long", InterfaceToField("k", 7ULL), FieldType::kUint64, "7"},
      {"char16_t", InterfaceToField("k", u'A'), FieldType::kUint64, "65"},
      {"float", InterfaceToField("k", 0.1f), FieldType::kFloat32, "0.1"},
      {"double", InterfaceToField("k", 2.5), FieldType::kFloat64, "2.5"},
      {"bool", InterfaceToField("k", false), FieldType::kBool, "false"},
      {"duration", InterfaceToField("k", std::chrono::milliseconds(1500)), FieldType::kDuration,
       R"("1.5s")"},
      {"byte vector", InterfaceToField("k", bytes), FieldType::kBinary, R"("AP8Q")"},
      {"Bytes", InterfaceToField("k", Bytes{"foo"}), FieldType::kBinary, R"("Zm9v")"},
      {"Stringer", InterfaceToField("k", Signal{}), FieldType::kStringer, R"("terminated")"},
      {"error as a value", Any("k", errBoom), FieldType::kString, R"("boom")"},
      {"nullptr", InterfaceToField("k", nullptr), FieldType::kAny, "null"},
      {"null char pointer", InterfaceToField("k", static_cast<const char*>(nullptr)),
       FieldType::kAny, "null"},
      {"enum", InterfaceToField("k", Color::kRed), FieldType::kAny, "3"},
      {"printable type", InterfaceToField("k", Printable{7}), FieldType::kAny, R"("printable<7>")"},
      {"anything else", InterfaceToField("k", Opaque{1}), FieldType::kAny, R"("<unprintable>")"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.got.has_value()) << c.name;
    EXPECT_EQ(c.got->type, c.type) << c.name;
    EXPECT_EQ(c.got->key, "k") << c.name;
    EXPECT_EQ(Json({*c.got}), ",\"k\":" + c.json) << c.name;
  }

  // Kept out of the table because the written time depends on the local zone. Comparing with the
  // field that Time() builds avoids fixing a text.
  const auto t = system_clock::time_point(std::chrono::seconds(1'765'000'000));
  std::optional<Field> time = InterfaceToField("k", t);
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(time->type, FieldType::kTime);
  EXPECT_EQ(*time, Time("k", t));
  // Coarser time points of the system clock are points in time too.
  EXPECT_EQ(InterfaceToField("k", std::chrono::time_point_cast<std::chrono::seconds>(t))->type,
            FieldType::kTime);

  // This is the one failure shown: the value itself is fine, but it has no name to go under.
  EXPECT_FALSE(InterfaceToField("", 1).has_value()) << "an empty key fails";
}

// Key text is not JSON: a null is "<nil>" here but null as a value, and nothing is quoted.
TEST(ConvertFieldsTest, KeyTextIsTheDefaultTextForm) {
  EXPECT_EQ(KeyText("text"), "text");
  EXPECT_EQ(KeyText(std::string("s")), "s");
  EXPECT_EQ(KeyText(std::string_view("sv")), "sv");
  EXPECT_EQ(KeyText(42), "42");
  EXPECT_EQ(KeyText(-7L), "-7");
  EXPECT_EQ(KeyText(std::int8_t{-3}), "-3");
  EXPECT_EQ(KeyText(std::uint8_t{200}), "200");
  EXPECT_EQ(KeyText(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(KeyText(1.5), "1.5");
  // Doubles stay in plain digits at 100000 and 0.0001 but switch to an exponent of at least two
  // digits at 1e6 and 0.00001.
  EXPECT_EQ(KeyText(100000.0), "100000");
  EXPECT_EQ(KeyText(1e6), "1e+06");
  EXPECT_EQ(KeyText(0.0001), "0.0001");
  EXPECT_EQ(KeyText(0.00001), "1e-05");
  EXPECT_EQ(KeyText(0.1f), "0.1");
  EXPECT_EQ(KeyText(true), "true");
  EXPECT_EQ(KeyText(nullptr), "<nil>");
  EXPECT_EQ(KeyText(static_cast<const char*>(nullptr)), "<nil>");
  EXPECT_EQ(KeyText(std::chrono::seconds(90)), "1m30s");
  EXPECT_EQ(KeyText(Signal{}), "terminated");
  EXPECT_EQ(KeyText(Printable{2}), "printable<2>");
  EXPECT_EQ(KeyText(Color::kRed), "3");
  EXPECT_EQ(KeyText(Opaque{1}), "<unprintable>");
}

TEST(ConvertFieldsTest, StringerAndAnyConstructors) {
  // The text is already in the field once it is built, so writing it later does not need the
  // Signal object.
  EXPECT_EQ(Stringer("sig", Signal{}).text, "terminated");
  EXPECT_EQ(Stringer("sig", Signal{}).type, FieldType::kStringer);
  // Any follows the type of its argument, so a plain int gives the same field as Int32 and not the
  // one from Int.
  EXPECT_EQ(Any("n", 5), Int32("n", 5));
  EXPECT_EQ(Any("s", "x"), String("s", "x"));
  // An empty error has nothing to report, so the field is of the kind that writes nothing.
  EXPECT_EQ(Any("e", vq::Error()).type, FieldType::kSkip);
}

}  // namespace
}  // namespace vq::log
