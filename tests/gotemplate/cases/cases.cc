/*
 * Loads template test cases from JSON and renders them, giving an outcome that can be compared
 * with the wanted one. ReadCases reads a file and passes its text to ParseCases, which fills one
 * Case per array element through ReadCase. The template data goes through DecodeValue and
 * DecodeTagged, which call each other for nested values. The readers and decoders return an error
 * text, or nullopt on success, and callers put the case name or path in front of it. Render then
 * parses and executes one case, and the Base64 and UTF-8 helpers deal with text that JSON cannot
 * carry directly.
 */
#include "gotemplate/cases/cases.h"

#include <cstdint>
#include <fstream>
#include <sstream>

#include "gotemplate/template.h"

namespace template_cases {
namespace {

using gotemplate::Value;
using nlohmann::json;

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decodes the values plain JSON cannot express, written as an object with one key that starts with
// "$". Only $record and $map hold arbitrary nested values; the others take strings. On an error
// out keeps its former value, since it is assigned only once everything has been decoded.
std::optional<std::string> DecodeTagged(const std::string& tag, const json& v, Value& out) {
  if (tag == "$record") {
    if (!v.is_array()) {
      return "$record wants an array of [name, value] pairs";
    }
    Value::Fields fields;
    // Fields come as pairs in an array because a JSON object would lose their order:
    // nlohmann::json sorts its keys.
    for (const json& f : v) {
      if (!f.is_array() || f.size() != 2 || !f[0].is_string()) {
        return "$record field is not a [name, value] pair";
      }
      Value field;
      if (auto err = DecodeValue(f[1], field)) {
        return err;
      }
      fields.push_back({f[0].get<std::string>(), std::move(field)});
    }
    out = Value::Record(std::move(fields));
    return std::nullopt;
  }
  if (tag == "$strmap") {
    // Null makes a nil string map, a different value from the empty map that {} makes. $strings
    // draws the same line for lists.
    if (v.is_null()) {
      out = Value::NilStringMap();
      return std::nullopt;
    }
    if (!v.is_object()) {
      return "$strmap wants an object or null";
    }
    Value::StringMap m;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!it.value().is_string()) {
        return "$strmap value of \"" + it.key() + "\" is not a string";
      }
      m.emplace(it.key(), it.value().get<std::string>());
    }
    out = Value::MakeStringMap(std::move(m));
    return std::nullopt;
  }
  if (tag == "$strings") {
    if (v.is_null()) {
      out = Value::NilStringList();
      return std::nullopt;
    }
    if (!v.is_array()) {
      return "$strings wants an array or null";
    }
    Value::StringList l;
    for (const json& e : v) {
      if (!e.is_string()) {
        return "$strings element is not a string";
      }
      l.push_back(e.get<std::string>());
    }
    out = Value::MakeStringList(std::move(l));
    return std::nullopt;
  }
  if (tag == "$bytes_b64") {
    if (!v.is_string()) {
      return "$bytes_b64 wants a string";
    }
    // Decoding reports no errors, so any JSON string is accepted here.
    out = Value::Bytes(DecodeBase64(v.get<std::string>()));
    return std::nullopt;
  }
  // Lets a map have a single key that starts with "$": {"$map": {"$x": 1}} gives a map with the
  // key $x, whereas {"$x": 1} alone would be taken for an unknown tag.
  if (tag == "$map") {
    if (!v.is_object()) {
      return "$map wants an object";
    }
    Value::Map m;
    for (auto it = v.begin(); it != v.end(); ++it) {
      Value e;
      if (auto err = DecodeValue(it.value(), e)) {
        return err;
      }
      m.emplace(it.key(), std::move(e));
    }
    out = Value::MakeMap(std::move(m));
    return std::nullopt;
  }
  return "unknown tag \"" + tag + "\"";
}

// A text field given as key or, for bytes that are not UTF-8, as key_b64.
std::optional<std::string> Text(const json& obj, const std::string& key, std::string& out,
                                bool& found) {
  // The plain key wins when both forms are present. If neither is, that is no error: out stays as
  // it was and found tells the caller.
  found = false;
  if (auto it = obj.find(key); it != obj.end()) {
    if (!it->is_string()) {
      return key + " is not a string";
    }
    out = it->get<std::string>();
    found = true;
  } else if (auto b64 = obj.find(key + "_b64"); b64 != obj.end()) {
    if (!b64->is_string()) {
      return key + "_b64 is not a string";
    }
    out = DecodeBase64(b64->get<std::string>());
    found = true;
  }
  return std::nullopt;
}

std::optional<std::string> ReadCase(const json& c, Case& k) {
  if (!c.is_object()) {
    return "a case is not an object";
  }
  bool found = false;
  // The name is read first because the later messages begin with it.
  if (auto err = Text(c, "name", k.name, found); err || !found) {
    return err ? err : "a case has no name";
  }
  for (auto [key, field] : {std::pair{"group", &k.group}, std::pair{"file", &k.file}}) {
    if (auto err = Text(c, key, *field, found)) {
      return k.name + ": " + *err;
    }
  }
  if (k.file.empty()) {
    return k.name + ": no file name";
  }
  if (auto err = Text(c, "template", k.text, found); err || !found) {
    return k.name + ": " + (err ? *err : "no template");
  }
  // A case without data gets JSON null, which decodes to Nil. The contains check is needed because
  // [] on a const object requires the key to exist.
  if (auto err = DecodeValue(c.contains("data") ? c["data"] : json(), k.data)) {
    return k.name + ": data: " + *err;
  }
  if (auto err = Text(c, "want", k.want, found)) {
    return k.name + ": " + *err;
  }
  // Saved now because the Text calls below overwrite found. It stays false for a case that has
  // neither want nor error, which is still accepted.
  k.has_result = found;
  if (auto it = c.find("error"); it != c.end()) {
    // A case wants either output or an error, so having both is refused.
    if (k.has_result || !it->is_object() || !it->contains("phase")) {
      return k.name + ": error wants {\"phase\", \"go_message\"} and no want";
    }
    k.has_result = true;
    k.want_error = true;
    if (auto err = Text(*it, "phase", k.want_phase, found)) {
      return k.name + ": " + *err;
    }
    if (k.want_phase != "parse" && k.want_phase != "exec") {
      return k.name + ": phase is \"" + k.want_phase + "\", not parse or exec";
    }
    if (auto err = Text(*it, "go_message", k.want_message, found)) {
      return k.name + ": " + *err;
    }
  }
  return std::nullopt;
}

}  // namespace

// Maps each JSON type to a template value and recurses into arrays and objects. As in
// DecodeTagged, out is assigned only on success.
std::optional<std::string> DecodeValue(const json& j, Value& out) {
  switch (j.type()) {
    case json::value_t::null:
      out = Value::Nil();
      return std::nullopt;
    case json::value_t::boolean:
      out = Value(j.get<bool>());
      return std::nullopt;
    case json::value_t::number_integer:
      out = Value(j.get<int64_t>());
      return std::nullopt;
    case json::value_t::number_unsigned:
      // The parser stores non-negative integers as unsigned, so even 5 arrives here.
      // 9223372036854775807 is the largest accepted; one more would not fit int64.
      if (j.get<uint64_t>() > uint64_t{INT64_MAX}) {
        return "integer " + j.dump() + " is beyond int64";
      }
      out = Value(static_cast<int64_t>(j.get<uint64_t>()));
      return std::nullopt;
    case json::value_t::number_float:
      out = Value(j.get<double>());
      return std::nullopt;
    case json::value_t::string:
      out = Value(j.get<std::string>());
      return std::nullopt;
    case json::value_t::array: {
      Value::List list;
      for (const json& e : j) {
        Value v;
        if (auto err = DecodeValue(e, v)) {
          return err;
        }
        list.push_back(std::move(v));
      }
      out = Value::MakeList(std::move(list));
      return std::nullopt;
    }
    case json::value_t::object: {
      // Only a lone key can be a tag: {"$a": 1, "$b": 2} has two and becomes an ordinary map.
      if (j.size() == 1 && j.begin().key().starts_with("$")) {
        return DecodeTagged(j.begin().key(), j.begin().value(), out);
      }
      Value::Map m;
      for (auto it = j.begin(); it != j.end(); ++it) {
        Value v;
        if (auto err = DecodeValue(it.value(), v)) {
          return err;
        }
        m.emplace(it.key(), std::move(v));
      }
      out = Value::MakeMap(std::move(m));
      return std::nullopt;
    }
    default:
      return "unexpected JSON value " + j.dump();
  }
}

// Appends to what the vector already holds. After an error the cases read before the bad one
// remain in it.
std::optional<std::string> ParseCases(std::string_view text, std::vector<Case>& cases) {
  // With exceptions off, broken JSON comes back as a discarded value, which the next line tests.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_array()) {
    return std::string("not a JSON array of cases");
  }
  for (const json& c : doc) {
    Case k;
    if (auto err = ReadCase(c, k)) {
      return err;
    }
    cases.push_back(std::move(k));
  }
  return std::nullopt;
}

std::optional<std::string> ReadCases(const std::string& path, std::vector<Case>& cases) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return "cannot read " + path;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (auto err = ParseCases(text.str(), cases)) {
    return path + ": " + *err;
  }
  return std::nullopt;
}

// Runs Execute only if Parse succeeded. The phase is taken from the error itself, not from which
// of the two calls returned it.
Outcome Render(const Case& c) {
  gotemplate::TemplateSet set;
  Outcome got;
  std::optional<gotemplate::Error> err = set.Parse(c.file, c.text);
  if (!err) {
    err = set.Execute(c.file, c.data, got.output);
  }
  if (err) {
    got.failed = true;
    // Execute writes straight into got.output, so text produced before the failure has to be
    // dropped.
    got.output.clear();
    got.phase = err->phase() == gotemplate::Error::Phase::kParse ? "parse" : "exec";
    got.message = err->message();
  }
  return got;
}

// Collects six bits per character and emits a byte once eight are there. "TWE=" has the values 19,
// 22 and 4: after two characters 12 bits give 77, "M", and after the third the next eight give 97,
// "a". Characters outside the alphabet, such as newlines, are skipped, "=" ends the input and
// leftover bits are dropped.
std::string DecodeBase64(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') {
      break;
    }
    size_t v = kBase64Alphabet.find(c);
    if (v == std::string_view::npos) {
      continue;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The mask cuts off bits already emitted, which stay in acc until they are shifted out at
      // the top.
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string EncodeBase64(std::string_view in) {
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The uint8_t casts keep bytes from 0x80 up from being sign-extended into the neighbouring
    // bits.
    uint32_t n = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 |
                 uint32_t(uint8_t(in[i + 2]));
    for (int shift = 18; shift >= 0; shift -= 6) {
      out += kBase64Alphabet[(n >> shift) & 63];
    }
  }
  // One or two bytes remain, and the missing ones count as zero bits. The single byte "M", 77,
  // gives the indexes 19 and 16, so the result is "TQ==".
  if (size_t rest = in.size() - i; rest > 0) {
    uint32_t n = uint32_t(uint8_t(in[i])) << 16;
    if (rest == 2) {
      n |= uint32_t(uint8_t(in[i + 1])) << 8;
    }
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    size_t len = 0;
    // The smallest code point that needs this length; anything below it is an overlong form. The
    // bytes C0 80 decode to 0, which is under 0x80.
    uint32_t min = 0;
    uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      min = 0x80;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      min = 0x800;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      min = 0x10000;
      cp = b & 0x07;
    } else {
      // A continuation byte in first place, or a byte from 0xF8 up.
      return false;
    }
    // The sequence is cut off by the end of the text; checking here keeps the loop below within
    // bounds.
    if (i + len > s.size()) {
      return false;
    }
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) {
        return false;
      }
      // Each continuation byte adds six bits: E2 82 AC goes from 2 to 130 to 8364, which is
      // 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are invalid.
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace template_cases
