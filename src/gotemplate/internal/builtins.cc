/*
 * Implements a template language's predefined functions over Value arguments: comparison,
 * indexing, slicing, length, printing and escaping. A caller finds a function by name with
 * FindBuiltin and then runs it by id through CallBuiltin, which hands the work to the helpers in
 * the unnamed namespace. Helpers that can fail return false with a message in *error, so a false
 * return means an error and not a negative answer; the answer itself travels through an out
 * parameter. The comparisons rest on two tests, EqualPair and Less, from which the other orderings
 * are derived. The three escapers append to a caller's string and keep no state between calls.
 */
#include "gotemplate/internal/builtins.h"

#include <algorithm>

#include "gotemplate/internal/format.h"
#include "gotemplate/internal/strconv.h"
#include "gotemplate/internal/utf8.h"

namespace gotemplate {

namespace {

// FindBuiltin scans this table from the top and returns a pointer to the first matching row, so a
// second row with the same name would be unreachable. The rows for and, or and call make those
// names resolvable, although CallBuiltin ends in an error for them.
constexpr BuiltinInfo kBuiltins[] = {
    {"and", Builtin::kAnd, 1, true, ArgKind::kValue},
    {"call", Builtin::kCall, 1, true, ArgKind::kValue},
    {"eq", Builtin::kEq, 1, true, ArgKind::kValue},
    {"ge", Builtin::kGe, 2, false, ArgKind::kValue},
    {"gt", Builtin::kGt, 2, false, ArgKind::kValue},
    {"html", Builtin::kHtml, 0, true, ArgKind::kAny},
    {"index", Builtin::kIndex, 1, true, ArgKind::kValue},
    {"js", Builtin::kJs, 0, true, ArgKind::kAny},
    {"le", Builtin::kLe, 2, false, ArgKind::kValue},
    {"len", Builtin::kLen, 1, false, ArgKind::kValue},
    {"lt", Builtin::kLt, 2, false, ArgKind::kValue},
    {"ne", Builtin::kNe, 2, false, ArgKind::kValue},
    {"not", Builtin::kNot, 1, false, ArgKind::kValue},
    {"or", Builtin::kOr, 1, true, ArgKind::kValue},
    {"print", Builtin::kPrint, 0, true, ArgKind::kAny},
    {"printf", Builtin::kPrintf, 1, true, ArgKind::kStringThenAny},
    {"println", Builtin::kPrintln, 0, true, ArgKind::kAny},
    {"slice", Builtin::kSlice, 1, true, ArgKind::kValue},
    {"urlquery", Builtin::kUrlquery, 0, true, ArgKind::kAny},
};

// Returning false lets a caller report and leave in one statement, `return Fail(error, ...)`. The
// error pointer is written without a check, so it must not be null.
bool Fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

// Go's basic kinds for comparisons.
enum class BasicKind { kInvalid, kBool, kComplex, kInt, kFloat, kString, kUint };

// kInvalid here covers nil as well as bytes, lists, maps and records. Callers that must tell those
// apart go on to ReflectKindOf, where kInvalid is left for nil and no-value alone.
BasicKind BasicKindOf(const Value& v) {
  switch (v.kind()) {
    case Kind::kBool:
      return BasicKind::kBool;
    case Kind::kInt:
      return BasicKind::kInt;
    case Kind::kUint:
      return BasicKind::kUint;
    case Kind::kFloat:
      return BasicKind::kFloat;
    case Kind::kComplex:
      return BasicKind::kComplex;
    case Kind::kString:
      return BasicKind::kString;
    default:
      return BasicKind::kInvalid;
  }
}

// reflect.Kind families for eq's non-basic values.
enum class ReflectKind { kInvalid, kSlice, kMap, kStruct, kOther };

ReflectKind ReflectKindOf(const Value& v) {
  switch (v.kind()) {
    case Kind::kNil:
    case Kind::kNoValue:
      return ReflectKind::kInvalid;
    case Kind::kBytes:
    case Kind::kList:
    case Kind::kStringList:
      return ReflectKind::kSlice;
    case Kind::kMap:
    case Kind::kStringMap:
      return ReflectKind::kMap;
    case Kind::kRecord:
      return ReflectKind::kStruct;
    default:
      return ReflectKind::kOther;
  }
}

bool ComplexEqual(const Value& a, const Value& b) {
  return a.complex_real() == b.complex_real() && a.complex_imag() == b.complex_imag();
}

// Wider than is_nil_like(): a nil that still carries a type, such as a nil list, counts too.
// EqualPair needs this so that such a value equals a plain nil.
bool IsNilValue(const Value& v) { return v.is_nil_like() || v.is_typed_nil(); }

// Whether values of this (static) type support ==.
bool TypeComparable(const Value& v) {
  switch (v.kind()) {
    case Kind::kBytes:
    case Kind::kList:
    case Kind::kStringList:
    case Kind::kMap:
    case Kind::kStringMap:
      return false;
    case Kind::kRecord:
      // A record is judged by the values its fields hold now, nested records included, so one list
      // or map anywhere inside makes the whole record uncomparable. A record without fields is
      // comparable.
      for (const RecordField& f : v.fields()) {
        if (!TypeComparable(f.value)) {
          return false;
        }
      }
      return true;
    default:
      return true;
  }
}

// Go's == on two values of comparable types (records compare field by field;
// an "any" field holding an uncomparable value fails as Go's runtime does).
bool DeepEqual(const Value& a, const Value& b, bool* equal, std::string* error) {
  // Different kinds are unequal and not an error, unlike in EqualPair. There is no int/uint
  // bridging at this level: a field holding int 1 differs from one holding uint 1.
  if (a.kind() != b.kind()) {
    *equal = false;
    return true;
  }
  switch (a.kind()) {
    case Kind::kNil:
    case Kind::kNoValue:
      *equal = true;
      return true;
    case Kind::kBool:
      *equal = a.bool_value() == b.bool_value();
      return true;
    // The integer type must match as well as the number. EqualPair settles top-level integers
    // itself by number alone, so this stricter test applies to integers inside records.
    case Kind::kInt:
      *equal = a.int_value() == b.int_value() && a.int_type() == b.int_type();
      return true;
    case Kind::kUint:
      *equal = a.uint_value() == b.uint_value();
      return true;
    case Kind::kFloat:
      *equal = a.float_value() == b.float_value();
      return true;
    case Kind::kComplex:
      *equal = ComplexEqual(a, b);
      return true;
    case Kind::kString:
      *equal = a.string_value() == b.string_value();
      return true;
    case Kind::kRecord: {
      // The type name decides whether two records may be compared field by field. The loop below
      // indexes both field lists with the size of the first, so it relies on records of one type
      // name having the same number of fields in the same order.
      if (a.TypeName() != b.TypeName()) {
        *equal = false;
        return true;
      }
      const auto& fa = a.fields();
      const auto& fb = b.fields();
      for (size_t i = 0; i < fa.size(); ++i) {
        bool eq = false;
        // An error inside a field ends the whole comparison, but only if it is reached: fields are
        // visited in order, and an earlier unequal field already returns false as the answer.
        if (!DeepEqual(fa[i].value, fb[i].value, &eq, error)) {
          return false;
        }
        if (!eq) {
          *equal = false;
          return true;
        }
      }
      *equal = true;
      return true;
    }
    default:
      return Fail(error, "runtime error: comparing uncomparable type " + a.TypeName());
  }
}

bool Truth(const Value& v) { return v.Truth(); }

// eq with one operand pair.
bool EqualPair(const Value& a1, const Value& a, bool* truth, std::string* error) {
  BasicKind k1 = BasicKindOf(a1);
  BasicKind k2 = BasicKindOf(a);
  *truth = false;
  if (k1 != k2) {
    // Mixed signedness is compared by number. The sign test must come before the cast, because int
    // -1 cast to uint64_t becomes 18446744073709551615 and would equal that uint.
    if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) {
      *truth = a1.int_value() >= 0 && static_cast<uint64_t>(a1.int_value()) == a.uint_value();
    } else if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
      *truth = a.int_value() >= 0 && a1.uint_value() == static_cast<uint64_t>(a.int_value());
    } else if (!a1.is_nil_like() && !a.is_nil_like()) {
      // Two non-nil operands of different basic kinds are an error, for example int 1 against
      // float 1.0, or a string against a list.
      return Fail(error, "incompatible types for comparison");
    }
    // Reached with the int/uint answer, or with *truth still false when one side is nil: comparing
    // nil with the number 0 gives false and no error.
    return true;
  }
  switch (k1) {
    case BasicKind::kBool:
      *truth = a1.bool_value() == a.bool_value();
      return true;
    case BasicKind::kComplex:
      *truth = ComplexEqual(a1, a);
      return true;
    case BasicKind::kFloat:
      *truth = a1.float_value() == a.float_value();
      return true;
    case BasicKind::kInt:
      *truth = a1.int_value() == a.int_value();
      return true;
    case BasicKind::kString:
      *truth = a1.string_value() == a.string_value();
      return true;
    case BasicKind::kUint:
      *truth = a1.uint_value() == a.uint_value();
      return true;
    case BasicKind::kInvalid:
      break;
  }
  ReflectKind r1 = ReflectKindOf(a1);
  ReflectKind r2 = ReflectKindOf(a);
  // From here on neither operand is a basic value. Different families, such as a list and a map,
  // are an error, but nil passes so that any of them can be tested against it.
  if (r1 != r2 && r1 != ReflectKind::kInvalid && r2 != ReflectKind::kInvalid) {
    return Fail(error, "non-comparable types " + Sprintf("%s", std::span(&a1, 1)) + ": " +
                           a1.TypeName() + ", " + a.TypeName() + ": " + Sprint(std::span(&a, 1)));
  }
  // Nil has to be settled before the comparability test below, which rejects lists and maps
  // outright. Thus nil against a nil list is true and nil against a filled list is false, while
  // two filled lists are an error.
  if (IsNilValue(a1) || IsNilValue(a)) {
    *truth = IsNilValue(a) == IsNilValue(a1);
    return true;
  }
  if (!TypeComparable(a)) {
    return Fail(error,
                "non-comparable type " + Sprintf("%s", std::span(&a, 1)) + ": " + a.TypeName());
  }
  return DeepEqual(a1, a, truth, error);
}

bool Less(const Value& a1, const Value& a2, bool* truth, std::string* error) {
  BasicKind k1 = BasicKindOf(a1);
  BasicKind k2 = BasicKindOf(a2);
  // Ordering is stricter than equality: nil is an error here, where EqualPair would answer false.
  if (k1 == BasicKind::kInvalid || k2 == BasicKind::kInvalid) {
    return Fail(error, "invalid type for comparison");
  }
  *truth = false;
  if (k1 != k2) {
    // A negative int is below every uint, so the sign is tested before the cast: int -1 < uint 0
    // is true through the first half alone. In the reverse case below, a negative right side makes
    // the answer false at once.
    if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) {
      *truth = a1.int_value() < 0 || static_cast<uint64_t>(a1.int_value()) < a2.uint_value();
    } else if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
      *truth = a2.int_value() >= 0 && a1.uint_value() < static_cast<uint64_t>(a2.int_value());
    } else {
      return Fail(error, "incompatible types for comparison");
    }
    return true;
  }
  switch (k1) {
    case BasicKind::kBool:
    case BasicKind::kComplex:
    case BasicKind::kInvalid:
      return Fail(error, "invalid type for comparison");
    case BasicKind::kFloat:
      *truth = a1.float_value() < a2.float_value();
      return true;
    case BasicKind::kInt:
      *truth = a1.int_value() < a2.int_value();
      return true;
    case BasicKind::kString:
      *truth = a1.string_value() < a2.string_value();
      return true;
    case BasicKind::kUint:
      *truth = a1.uint_value() < a2.uint_value();
      return true;
  }
  return true;
}

// Less has to run first, since it also rejects bools, complex numbers and non-basic values.
// EqualPair would accept two bools, and `le true true` would then give an answer in place of an
// error.
bool LessOrEqual(const Value& a1, const Value& a2, bool* truth, std::string* error) {
  if (!Less(a1, a2, truth, error)) {
    return false;
  }
  if (*truth) {
    return true;
  }
  return EqualPair(a1, a2, truth, error);
}

// ne, lt, le, gt and ge: one test of the operand pair, its answer negated
// for the converse comparison.
bool ComparePair(bool (*test)(const Value&, const Value&, bool*, std::string*),
                 std::span<const Value> args, bool negate, Value* result, std::string* error) {
  // Only the answer is negated; an error from the test is passed on unchanged and *result is left
  // untouched. With negate set, `ge 3 2` runs Less(3, 2), gets false and stores true.
  bool truth = false;
  if (!test(args[0], args[1], &truth, error)) {
    return false;
  }
  *result = Value(truth != negate);
  return true;
}

// An index argument for strings and lists.
bool IndexArg(const Value& index, size_t cap, int64_t* out, std::string* error) {
  int64_t x = 0;
  switch (index.kind()) {
    case Kind::kInt:
      x = index.int_value();
      break;
    case Kind::kUint:
      // A uint above the int64_t maximum wraps to a negative number here, so the range test below
      // rejects it, and the message shows the wrapped value.
      x = static_cast<int64_t>(index.uint_value());
      break;
    case Kind::kNil:
    case Kind::kNoValue:
      return Fail(error, "cannot index slice/array with nil");
    default:
      return Fail(error, "cannot index slice/array with type " + index.TypeName());
  }
  // An index equal to cap is accepted, because it is a valid end bound for a slice. Index, which
  // needs an existing element, rejects that value itself.
  if (x < 0 || static_cast<uint64_t>(x) > cap) {
    return Fail(error, "index out of range: " + std::to_string(x));
  }
  *out = x;
  return true;
}

// Strings and bytes are measured in bytes, not characters. Kinds without a length give 0 and no
// error, so callers check the kind themselves.
size_t LengthOf(const Value& v) {
  switch (v.kind()) {
    case Kind::kString:
    case Kind::kBytes:
      return v.string_value().size();
    case Kind::kList:
      return v.list().size();
    case Kind::kStringList:
      return v.string_list().size();
    case Kind::kMap:
      return v.map().size();
    case Kind::kStringMap:
      return v.string_map().size();
    default:
      return 0;
  }
}

// Each further argument indexes the result of the step before, so `index x 1 "k"` takes element 1
// of x and then looks up "k" in it. With no index at all the item itself is returned. *result is
// written only after every step has succeeded.
bool Index(std::span<const Value> args, Value* result, std::string* error) {
  Value item = args[0];
  if (item.is_nil_like()) {
    return Fail(error, "index of untyped nil");
  }
  for (const Value& index : args.subspan(1)) {
    switch (item.kind()) {
      case Kind::kString:
      case Kind::kBytes:
      case Kind::kList:
      case Kind::kStringList: {
        size_t len = LengthOf(item);
        int64_t x = 0;
        if (!IndexArg(index, len, &x, error)) {
          return false;
        }
        // IndexArg lets x == len through, which would read one past the end: for a list of 3,
        // index 3 stops here while 4 has already failed there.
        if (static_cast<size_t>(x) == len) {
          return Fail(error, item.kind() == Kind::kString ? "reflect: string index out of range"
                                                          : "reflect: slice index out of range");
        }
        size_t i = static_cast<size_t>(x);
        if (item.kind() == Kind::kString || item.kind() == Kind::kBytes) {
          // Indexing text yields a single byte as a uint8, even within a multi-byte character. The
          // cast to uint8_t keeps bytes from 0x80 up from turning negative where char is signed.
          item = Value::Uint8(static_cast<uint8_t>(item.string_value()[i]));
        } else if (item.kind() == Kind::kList) {
          // The element is copied into a temporary before item is overwritten. This order matters,
          // because item may hold the last reference to the list that the element lives in.
          item = Value(item.list()[i]);
        } else {
          item = Value(item.string_list()[i]);
        }
        break;
      }
      case Kind::kMap:
      case Kind::kStringMap: {
        if (index.is_nil_like()) {
          return Fail(error, "value is nil; should be of type string");
        }
        if (index.kind() != Kind::kString) {
          return Fail(error, "value has type " + index.TypeName() + "; should be string");
        }
        const std::string& key = index.string_value();
        if (item.kind() == Kind::kMap) {
          auto it = item.map().find(key);
          // A missing key is not an error: a general map yields nil and a string map an empty
          // string. Indexing further into that nil fails on the next round with "index of nil
          // pointer".
          item = it == item.map().end() ? Value::Nil() : it->second;
        } else {
          auto it = item.string_map().find(key);
          item = it == item.string_map().end() ? Value("") : Value(it->second);
        }
        break;
      }
      case Kind::kNil:
      case Kind::kNoValue:
        return Fail(error, "index of nil pointer");
      default:
        return Fail(error, "can't index item of type " + item.TypeName());
    }
  }
  *result = std::move(item);
  return true;
}

// Takes up to three bounds as in Go's s[i:j:k]. The bounds are fully checked before anything is
// copied, so the iterator and substr arithmetic at the end needs no tests of its own.
bool Slice(std::span<const Value> args, Value* result, std::string* error) {
  const Value& item = args[0];
  if (item.is_nil_like()) {
    return Fail(error, "slice of untyped nil");
  }
  size_t n = args.size() - 1;
  if (n > 3) {
    return Fail(error, "too many slice indexes: " + std::to_string(n));
  }
  switch (item.kind()) {
    case Kind::kString:
      if (n == 3) {
        return Fail(error, "cannot 3-index slice a string");
      }
      break;
    case Kind::kBytes:
    case Kind::kList:
    case Kind::kStringList:
      break;
    default:
      return Fail(error, "can't slice item of type " + item.TypeName());
  }
  size_t len = LengthOf(item);
  // The defaults make omitted bounds mean the whole item: without indexes it is 0 to len, with one
  // index it runs from there to len. For "abcd", `slice x 1 3` sets 1 and 3 and gives "bc".
  int64_t idx[3] = {0, static_cast<int64_t>(len), 0};
  for (size_t i = 0; i < n; ++i) {
    // Unlike index, slice takes an index held in an "any" slot (nil
    // included) as it is.
    if (args[i + 1].held_in_interface() || args[i + 1].kind() == Kind::kNil) {
      return Fail(error, "cannot index slice/array with type interface {}");
    }
    if (!IndexArg(args[i + 1], len, &idx[i], error)) {
      return false;
    }
  }
  if (idx[0] > idx[1]) {
    return Fail(error,
                "invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
  // The third bound is checked for range and order only; it has no effect on the elements
  // returned.
  if (n == 3 && idx[1] > idx[2]) {
    return Fail(error,
                "invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  size_t from = static_cast<size_t>(idx[0]);
  size_t to = static_cast<size_t>(idx[1]);
  switch (item.kind()) {
    case Kind::kString:
      *result = Value(item.string_value().substr(from, to - from));
      break;
    case Kind::kBytes:
      *result = Value::Bytes(item.string_value().substr(from, to - from));
      break;
    case Kind::kList: {
      const auto& l = item.list();
      *result = Value::MakeList(Value::List(l.begin() + from, l.begin() + to));
      break;
    }
    // The first switch has turned away the other kinds, so this is a string list. A typed nil is
    // returned as it is, which keeps it nil where building a new list would give an empty non-nil
    // one.
    default: {
      if (item.is_typed_nil()) {
        *result = item;
        break;
      }
      const auto& l = item.string_list();
      *result = Value::MakeStringList(Value::StringList(l.begin() + from, l.begin() + to));
      break;
    }
  }
  return true;
}

// text/template's rendering of the arguments of html, js and urlquery.
std::string EscaperInput(std::span<const Value> args) {
  // A lone string is used directly, without going through Sprint. Anything else is printed from a
  // copy, because args is read-only and nil entries have to be replaced first.
  if (args.size() == 1 && args[0].kind() == Kind::kString) {
    return args[0].string_value();
  }
  std::vector<Value> printable(args.begin(), args.end());
  for (Value& v : printable) {
    if (v.is_nil_like()) {
      // The replacement happens before escaping, so `html` of nil comes out as "&lt;no value&gt;".
      v = Value("<no value>");
    }
  }
  return Sprint(printable);
}

}  // namespace

// The match is exact and case-sensitive. The pointer refers to the static table, so it stays valid
// and must not be freed; an unknown name gives null.
const BuiltinInfo* FindBuiltin(std::string_view name) {
  for (const BuiltinInfo& b : kBuiltins) {
    if (b.name == name) {
      return &b;
    }
  }
  return nullptr;
}

// Applies the same rules as one operand pair of eq. *equal is meaningful only when the return
// value is true.
bool BuiltinEqual(const Value& a, const Value& b, bool* equal, std::string* error) {
  return EqualPair(a, b, equal, error);
}

// Works byte by byte, which keeps UTF-8 text intact because the bytes of multi-byte characters are
// all 0x80 or above and fall to the default case. Existing entities are escaped again: "&lt;"
// becomes "&amp;lt;".
void AppendHTMLEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\0':
        // A NUL byte is replaced by the UTF-8 encoding of U+FFFD, the replacement character.
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
}

void AppendJSEscaped(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t i = 0;
  while (i < s.size()) {
    // The cast is needed where char is signed: a byte such as 0xC3 would otherwise be negative and
    // pass for ASCII in the next test.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\'':
          out += "\\'";
          break;
        case '"':
          out += "\\\"";
          break;
        case '<':
          // The markup characters and = get numeric escapes, not a backslash, so that they do not
          // appear literally in the output, where an HTML parser could act on them.
          out += "\\u003C";
          break;
        case '>':
          out += "\\u003E";
          break;
        case '&':
          out += "\\u0026";
          break;
        case '=':
          out += "\\u003D";
          break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Decodes one whole character from the remaining bytes. The index then advances by its size,
    // so the loop depends on DecodeRune reporting at least one byte for non-empty input.
    const auto [r, size] = DecodeRune(s.substr(i));
    // Printable characters pass (an invalid byte as itself); others become
    // \uXXXX.
    if (IsPrint(r)) {
      out.append(s.substr(i, size));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", r);
      out += buf;
    }
    i += size;
  }
}

// Escapes for a URL query, where a space is written as + and a literal + therefore has to become
// %2B. Non-ASCII text is escaped byte by byte: "a é" gives "a+%C3%A9".
void AppendQueryEscaped(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// The caller must already have checked the argument count, since most cases read args[0], and the
// two-operand comparisons args[1], without a test. For printf, args[0] must be a string.
bool CallBuiltin(Builtin id, std::span<const Value> args, Value* result, std::string* error) {
  switch (id) {
    case Builtin::kNot:
      *result = Value(!Truth(args[0]));
      return true;
    case Builtin::kLen: {
      const Value& item = args[0];
      // The kind has to be checked before LengthOf is called, because that returns 0 for a kind
      // without a length and `len 5` would give 0 in place of an error.
      switch (item.kind()) {
        case Kind::kNil:
          return Fail(error, "len of nil pointer");
        case Kind::kNoValue:
          return Fail(error, "reflect: call of reflect.Value.Type on zero Value");
        case Kind::kString:
        case Kind::kBytes:
        case Kind::kList:
        case Kind::kStringList:
        case Kind::kMap:
        case Kind::kStringMap:
          *result = Value(static_cast<int>(LengthOf(item)));
          return true;
        default:
          return Fail(error, "len of type " + item.TypeName());
      }
    }
    case Builtin::kIndex:
      return Index(args, result, error);
    case Builtin::kSlice:
      return Slice(args, result, error);
    case Builtin::kPrint:
      *result = Value(Sprint(args));
      return true;
    case Builtin::kPrintln:
      *result = Value(Sprintln(args));
      return true;
    case Builtin::kPrintf:
      *result = Value(Sprintf(args[0].string_value(), args.subspan(1)));
      return true;
    case Builtin::kEq: {
      if (args.size() < 2) {
        return Fail(error, "missing argument for comparison");
      }
      // The first operand is compared with each later one, and any match makes the result true:
      // `eq 2 1 2` is true. The loop stops at the first match, so a later operand of an
      // incompatible type raises no error then.
      for (const Value& a : args.subspan(1)) {
        bool truth = false;
        if (!EqualPair(args[0], a, &truth, error)) {
          return false;
        }
        if (truth) {
          *result = Value(true);
          return true;
        }
      }
      *result = Value(false);
      return true;
    }
    case Builtin::kNe:
      return ComparePair(EqualPair, args, true, result, error);
    case Builtin::kLt:
    // ge is the negation of lt, just as gt below is the negation of le and ne that of eq. For `gt
    // 2 2`, LessOrEqual answers true and the stored result is false.
    case Builtin::kGe:
      return ComparePair(Less, args, id == Builtin::kGe, result, error);
    case Builtin::kLe:
    case Builtin::kGt:
      return ComparePair(LessOrEqual, args, id == Builtin::kGt, result, error);
    case Builtin::kHtml: {
      std::string out;
      AppendHTMLEscaped(out, EscaperInput(args));
      *result = Value(std::move(out));
      return true;
    }
    case Builtin::kJs: {
      std::string out;
      AppendJSEscaped(out, EscaperInput(args));
      *result = Value(std::move(out));
      return true;
    }
    case Builtin::kUrlquery: {
      std::string out;
      AppendQueryEscaped(out, EscaperInput(args));
      *result = Value(std::move(out));
      return true;
    }
    // No argument is callable here, so both paths fail and differ only in the message.
    case Builtin::kCall:
      if (args[0].is_nil_like()) {
        return Fail(error, "call of nil");
      }
      return Fail(error, "non-function of type " + args[0].TypeName());
    // and and or get no value from this function: reaching it with either id ends in the internal
    // error below.
    case Builtin::kAnd:
    case Builtin::kOr:
    case Builtin::kNone:
      break;
  }
  return Fail(error, "internal error: unknown built-in");
}

}  // namespace gotemplate
