// Values that templates see: a small dynamic model of the Go values the
// engine formats, compares and walks (nil, bool, numbers, strings, byte
// strings, lists, maps with string keys, records).
//
// A Value is cheap to copy: scalars live inline and composite data lives in
// shared immutable storage. Build a data record like this:
//
//   Value data = Value::Record({
//       {"Name", Value("web")},
//       {"Port", Value(int64_t{8080})},
//       {"Tags", Value::MakeStringList({"a", "b"})},
//   });
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gotemplate {

enum class Kind : uint8_t {
  // No value at all (Go's invalid reflect.Value): a missing map key selected
  // with field syntax, a nil root, or a nil that went through a pipeline.
  kNoValue,
  // A nil held in a slot of type "any" (a list element, a map value, a
  // record field). Selecting a field of it is an error, where selecting a
  // field of kNoValue gives kNoValue.
  kNil,
  kBool,        //
  kInt,         // Go int (template constants, len) or int64 (data); see int_type()
  kUint,        // Go uint8: a byte taken from a string or byte string by index
  kFloat,       // Go float64
  kComplex,     // Go complex128: template constants such as 1i and 1+2i
  kString,      //
  kBytes,       // Go []byte
  kList,        // Go []interface{}
  kStringList,  // Go []string, may be a typed nil
  kMap,         // Go map[string]interface{}, ranged in ascending byte order of keys
  kStringMap,   // Go map[string]string, may be a typed nil
  kRecord,      // Go struct: named fields in declaration order
};

// Go's integer type of a kInt value. It shows only in formatting notes such
// as "%!d(int64=5)"; both behave alike otherwise.
enum class IntType : uint8_t { kInt, kInt64 };

struct RecordField;

class Value {
 public:
  using List = std::vector<Value>;
  using StringList = std::vector<std::string>;
  using Map = std::map<std::string, Value, std::less<>>;
  using StringMap = std::map<std::string, std::string, std::less<>>;
  using Fields = std::vector<RecordField>;

  // nil
  Value() = default;
  explicit Value(bool b) : kind_(Kind::kBool) { u_.b = b; }
  // Go int: template constants and the results of len.
  explicit Value(int i) : kind_(Kind::kInt) { u_.i = i; }
  // Go int64: integers of data records.
  explicit Value(int64_t i) : kind_(Kind::kInt), sub_(uint8_t(IntType::kInt64)) { u_.i = i; }
  explicit Value(long long i) : Value(int64_t(i)) {}
  explicit Value(double f) : kind_(Kind::kFloat) { u_.f = f; }
  explicit Value(std::string s);
  explicit Value(std::string_view s) : Value(std::string(s)) {}
  explicit Value(const char* s) : Value(std::string(s)) {}

  static Value Nil() { return Value(); }
  static Value NoValue() {
    Value v;
    v.kind_ = Kind::kNoValue;
    return v;
  }
  static Value Int(int64_t i, IntType type = IntType::kInt) {
    Value v(i);
    v.sub_ = uint8_t(type);
    return v;
  }
  static Value Uint8(uint8_t b) {
    Value v;
    v.kind_ = Kind::kUint;
    v.u_.u = b;
    return v;
  }
  static Value Complex(double real, double imag);
  static Value Bytes(std::string bytes);
  static Value MakeList(List items);
  static Value MakeStringList(StringList items);
  static Value MakeStringList(std::initializer_list<std::string_view> items);
  static Value NilStringList();
  static Value MakeMap(Map items);
  static Value MakeStringMap(StringMap items);
  static Value NilStringMap();
  static Value Record(Fields fields);
  static Value Record(std::initializer_list<RecordField> fields);

  Kind kind() const { return kind_; }
  bool is_no_value() const { return kind_ == Kind::kNoValue; }
  // An untyped nil or "no value".
  bool is_nil_like() const { return kind_ == Kind::kNil || kind_ == Kind::kNoValue; }
  // A typed nil list or map of strings ([]string(nil), map[string]string(nil)).
  bool is_typed_nil() const { return typed_nil_; }
  IntType int_type() const { return IntType(sub_); }
  // Whether the value sits in a slot of Go type "any": MakeList and MakeMap
  // mark their elements. Go still sees the interface around such a value
  // until it is the result of a pipeline command, and names its type
  // "interface {}" in some execution errors.
  bool held_in_interface() const { return held_in_interface_; }
  void set_held_in_interface(bool held) { held_in_interface_ = held; }

  // Accessors: each is valid only for the kinds it names.
  bool bool_value() const { return u_.b; }
  int64_t int_value() const { return u_.i; }    // kInt
  uint64_t uint_value() const { return u_.u; }  // kUint
  double float_value() const { return u_.f; }   // kFloat
  double complex_real() const;                  // kComplex
  double complex_imag() const;                  // kComplex
  const std::string& string_value() const;      // kString and kBytes
  const List& list() const;                     // kList
  const StringList& string_list() const;        // kStringList (empty when nil)
  const Map& map() const;                       // kMap
  const StringMap& string_map() const;          // kStringMap (empty when nil)
  const Fields& fields() const;                 // kRecord
  // The named field of a record, or nullptr when the record has none.
  const Value* FindField(std::string_view name) const;

  // Go's notion of truth for if/with/and/or/not: false, 0, nil, and empty
  // strings, lists and maps are false; records are always true.
  bool Truth() const;

  // Go's type name, for formatting notes ("int64", "[]string", ...).
  std::string TypeName() const;

 private:
  Kind kind_ = Kind::kNil;
  uint8_t sub_ = 0;
  bool typed_nil_ = false;
  bool held_in_interface_ = false;
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double f;
  } u_{};
  std::shared_ptr<const void> ptr_;
};

struct RecordField {
  std::string name;
  // A field of Go type "any" may hold nil.
  Value value;
};

}  // namespace gotemplate
