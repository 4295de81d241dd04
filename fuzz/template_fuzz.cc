// Fuzz target: parse a template and execute it with HTML escaping against a
// root value built from the rest of the input.
//
// Input: the template text, a NUL byte, then bytes that describe the data
// (see DataReader). Two more templates of the set are executed too, so that
// the escaping of called templates from several roots is exercised.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "gotemplate/template.h"
#include "gotemplate/value.h"

namespace {

using gotemplate::Value;

// Turns bytes into a small value tree: each value starts with a byte that
// picks its kind; lengths are small so that nested ranges stay cheap.
class DataReader {
 public:
  explicit DataReader(std::string_view data) : data_(data) {}

  Value Root() {
    // The root is a record or a map most of the time, so that field
    // selections in the template find something.
    switch (Next() % 3) {
      case 0:
        return Record(0);
      case 1:
        return Map(0);
      default:
        return Any(0);
    }
  }

 private:
  static constexpr std::string_view kNames[] = {"A", "B", "C", "L", "M", "Name", "S", "X"};

  uint8_t Next() {
    if (pos_ >= data_.size()) {
      return 0;
    }
    return static_cast<uint8_t>(data_[pos_++]);
  }

  std::string Text() {
    const size_t n = Next() % 12;
    std::string s;
    for (size_t i = 0; i < n && pos_ < data_.size(); ++i) {
      s += static_cast<char>(Next());
    }
    return s;
  }

  std::string Name() { return std::string(kNames[Next() % std::size(kNames)]); }

  Value Record(int depth) {
    Value::Fields fields;
    const size_t n = Next() % 5;
    for (size_t i = 0; i < n; ++i) {
      std::string name = Name();
      bool seen = false;
      for (const auto& f : fields) {
        seen = seen || f.name == name;
      }
      if (!seen) {
        fields.push_back({std::move(name), Any(depth + 1)});
      }
    }
    return Value::Record(std::move(fields));
  }

  Value Map(int depth) {
    Value::Map m;
    const size_t n = Next() % 5;
    for (size_t i = 0; i < n; ++i) {
      m[Name()] = Any(depth + 1);
    }
    return Value::MakeMap(std::move(m));
  }

  Value Any(int depth) {
    const uint8_t kind = Next();
    const int limit = depth >= 4 ? 6 : 12;
    switch (kind % limit) {
      case 0:
        return Value();
      case 1:
        return Value((kind & 0x10) != 0);
      case 2: {
        const int64_t high_byte = Next();
        const int64_t hi = high_byte < 128 ? high_byte : high_byte - 256;
        return Value(int64_t{hi * 256 + Next()});
      }
      case 3: {
        double d = 0;
        unsigned char raw[sizeof d] = {};
        for (unsigned char& b : raw) {
          b = Next();
        }
        std::memcpy(&d, raw, sizeof d);
        return Value(d);
      }
      case 4:
        return Value(Text());
      case 5:
        return Value::Bytes(Text());
      case 6: {
        Value::List items;
        const size_t n = Next() % 4;
        for (size_t i = 0; i < n; ++i) {
          items.push_back(Any(depth + 1));
        }
        return Value::MakeList(std::move(items));
      }
      case 7: {
        if ((kind & 0x10) != 0) {
          return Value::NilStringList();
        }
        Value::StringList items;
        const size_t n = Next() % 4;
        for (size_t i = 0; i < n; ++i) {
          items.push_back(Text());
        }
        return Value::MakeStringList(std::move(items));
      }
      case 8:
        return Map(depth);
      case 9: {
        if ((kind & 0x10) != 0) {
          return Value::NilStringMap();
        }
        Value::StringMap m;
        const size_t n = Next() % 4;
        for (size_t i = 0; i < n; ++i) {
          m[Name()] = Text();
        }
        return Value::MakeStringMap(std::move(m));
      }
      default:
        return Record(depth);
    }
  }

  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  const std::string_view rest =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  gotemplate::TemplateSet set;
  if (set.Parse("fuzz.gotpl", text)) {
    return 0;
  }
  const Value root = DataReader(rest).Root();
  std::string out;
  (void)set.Execute("fuzz.gotpl", root, out);
  // Two other templates, each analysed for its own start, reusing what the
  // first analysis escaped. (Executions are few: a template that recurses to
  // the depth bound is slow under the sanitizers.)
  int executed = 0;
  for (const std::string& name : set.Names()) {
    if (name == "fuzz.gotpl" || name.find('$') != std::string::npos) {
      continue;
    }
    if (++executed > 2) {
      break;
    }
    out.clear();
    (void)set.Execute(name, root, out);
  }
  return 0;
}
