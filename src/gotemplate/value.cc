/*
 * Builds dynamic values and reads them back for the template engine. Each factory starts from a
 * default nil Value, sets kind_ and, for composite data, puts a const object behind ptr_, which
 * copies of the Value then share. The type of that object is erased, so kind_ is the sole record
 * of what ptr_ points to, and the two must be set together. The accessors cast back without a
 * check; FindField, Truth and TypeName read composite data through them.
 */
#include "gotemplate/value.h"

namespace gotemplate {

namespace {

// The composite data that `ptr` holds, or an empty one when it holds none.
template <class T>
const T& HeldOrEmpty(const std::shared_ptr<const void>& ptr) {
  // A null pointer is normal here: typed nil lists and maps never set ptr_, and their accessors
  // still have to return a reference.
  if (ptr == nullptr) {
    // One empty object per T with static lifetime, so the returned reference outlives the Value it
    // was asked of.
    static const T kEmpty;
    return kEmpty;
  }
  // The cast trusts the caller to have checked kind_. Asking for map() on a kList value would read
  // a vector as a map.
  return *static_cast<const T*>(ptr.get());
}

// The parts of a complex value; rare enough to live out of line.
struct ComplexParts {
  // The zero defaults matter: HeldOrEmpty's empty ComplexParts then reads as 0+0i.
  double real = 0;
  double imag = 0;
};

}  // namespace

Value::Value(std::string s) : kind_(Kind::kString) {
  // The shared_ptr keeps the deleter of the string although ptr_ is typed const void, so the last
  // copy of the Value destroys it correctly.
  ptr_ = std::make_shared<const std::string>(std::move(s));
}

Value Value::Complex(double real, double imag) {
  Value v;
  v.kind_ = Kind::kComplex;
  v.ptr_ = std::make_shared<const ComplexParts>(ComplexParts{real, imag});
  return v;
}

double Value::complex_real() const { return HeldOrEmpty<ComplexParts>(ptr_).real; }

double Value::complex_imag() const { return HeldOrEmpty<ComplexParts>(ptr_).imag; }

Value Value::Bytes(std::string bytes) {
  // Goes through the string constructor, so both kinds store a std::string and string_value() can
  // serve them alike.
  Value v(std::move(bytes));
  v.kind_ = Kind::kBytes;
  return v;
}

Value Value::MakeList(List items) {
  // The marks must be set before the move into const storage, after which the items can't be
  // changed. Only direct items are marked; those of a nested list were marked when that list was
  // made.
  for (Value& item : items) {
    item.held_in_interface_ = true;
  }
  Value v;
  v.kind_ = Kind::kList;
  v.ptr_ = std::make_shared<const List>(std::move(items));
  return v;
}

Value Value::MakeStringList(StringList items) {
  Value v;
  v.kind_ = Kind::kStringList;
  v.ptr_ = std::make_shared<const StringList>(std::move(items));
  return v;
}

Value Value::MakeStringList(std::initializer_list<std::string_view> items) {
  StringList list;
  list.reserve(items.size());
  for (std::string_view s : items) {
    list.emplace_back(s);
  }
  return MakeStringList(std::move(list));
}

Value Value::NilStringList() {
  Value v;
  v.kind_ = Kind::kStringList;
  // ptr_ stays null, so string_list() gives the empty list and Truth() is false, as for an empty
  // non-nil list. Only is_typed_nil() tells the two apart.
  v.typed_nil_ = true;
  return v;
}

Value Value::MakeMap(Map items) {
  for (auto& [key, item] : items) {
    item.held_in_interface_ = true;
  }
  Value v;
  v.kind_ = Kind::kMap;
  v.ptr_ = std::make_shared<const Map>(std::move(items));
  return v;
}

Value Value::MakeStringMap(StringMap items) {
  Value v;
  v.kind_ = Kind::kStringMap;
  v.ptr_ = std::make_shared<const StringMap>(std::move(items));
  return v;
}

Value Value::NilStringMap() {
  Value v;
  v.kind_ = Kind::kStringMap;
  v.typed_nil_ = true;
  return v;
}

Value Value::Record(Fields fields) {
  // Fields have the types of their values (a nil one is of type "any").
  for (RecordField& f : fields) {
    // A value copied out of a list or map arrives with the mark set, so it has to be cleared here.
    f.value.held_in_interface_ = false;
  }
  Value v;
  v.kind_ = Kind::kRecord;
  v.ptr_ = std::make_shared<const Fields>(std::move(fields));
  return v;
}

// Copying into a Fields vector first selects the other overload; passing the list on as it is
// would call this one again.
Value Value::Record(std::initializer_list<RecordField> fields) { return Record(Fields(fields)); }

const std::string& Value::string_value() const { return HeldOrEmpty<std::string>(ptr_); }

const Value::List& Value::list() const { return HeldOrEmpty<List>(ptr_); }

const Value::StringList& Value::string_list() const { return HeldOrEmpty<StringList>(ptr_); }

const Value::Map& Value::map() const { return HeldOrEmpty<Map>(ptr_); }

const Value::StringMap& Value::string_map() const { return HeldOrEmpty<StringMap>(ptr_); }

const Value::Fields& Value::fields() const { return HeldOrEmpty<Fields>(ptr_); }

const Value* Value::FindField(std::string_view name) const {
  // The first match wins if names repeat. The result points into shared storage and is valid while
  // some copy of this Value keeps that storage alive.
  for (const RecordField& f : fields()) {
    if (f.name == name) {
      return &f.value;
    }
  }
  return nullptr;
}

bool Value::Truth() const {
  switch (kind_) {
    case Kind::kNoValue:
    case Kind::kNil:
      return false;
    case Kind::kBool:
      return u_.b;
    case Kind::kInt:
      return u_.i != 0;
    case Kind::kUint:
      return u_.u != 0;
    case Kind::kFloat:
      // Negative zero is false, and NaN is true because it compares unequal to 0.
      return u_.f != 0;
    case Kind::kComplex:
      // One nonzero part is enough: 0+1i is true.
      return complex_real() != 0 || complex_imag() != 0;
    case Kind::kString:
    case Kind::kBytes:
      return !string_value().empty();
    case Kind::kList:
      return !list().empty();
    case Kind::kStringList:
      return !string_list().empty();
    case Kind::kMap:
      return !map().empty();
    case Kind::kStringMap:
      return !string_map().empty();
    case Kind::kRecord:
      return true;
  }
  return false;
}

std::string Value::TypeName() const {
  switch (kind_) {
    case Kind::kNoValue:
    case Kind::kNil:
      return "<nil>";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return int_type() == IntType::kInt64 ? "int64" : "int";
    case Kind::kUint:
      return "uint8";
    case Kind::kFloat:
      return "float64";
    case Kind::kComplex:
      return "complex128";
    case Kind::kString:
      return "string";
    case Kind::kBytes:
      return "[]uint8";
    case Kind::kList:
      return "[]interface {}";
    case Kind::kStringList:
      return "[]string";
    case Kind::kMap:
      return "map[string]interface {}";
    case Kind::kStringMap:
      return "map[string]string";
    // Fields Name = "web" and Port = int64 8080 give "struct { Name string; Port int64 }"; a
    // record without fields gives "struct {}". Nested records are spelled out by recursion.
    case Kind::kRecord: {
      std::string t = "struct {";
      bool first = true;
      for (const RecordField& f : fields()) {
        t += first ? " " : "; ";
        first = false;
        t += f.name;
        t += ' ';
        // TypeName() of a nil is "<nil>", which is not a field type, so the slot's type is written
        // instead.
        t += f.value.kind() == Kind::kNil ? "interface {}" : f.value.TypeName();
      }
      t += fields().empty() ? "}" : " }";
      return t;
    }
  }
  return "?";
}

}  // namespace gotemplate
