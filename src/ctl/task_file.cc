#include "ctl/task_file.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ctl/text.h"
#include "util/base64.h"
#include "util/read_file.h"
#include "util/utf8.h"
#include "util/visible_text.h"

namespace vq::ctl {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using nlohmann::json;

constexpr std::string_view kPemStart = "-----BEGIN";

// "line N: " for a YAML node; yaml-cpp counts from zero.
std::string Where(const YAML::Node& node) {
  return "line " + std::to_string(node.Mark().line + 1) + ": ";
}

Error FieldError(const YAML::Node& node, const FieldDescriptor& field, const std::string& what) {
  return Error::New(Where(node) + field.name() + ": " + what);
}

Result<json> MessageFromYaml(const YAML::Node& node, const Descriptor& type);

// One value of `field` (an element, for a list).
Result<json> ValueFromYaml(const YAML::Node& node, const FieldDescriptor& field) {
  if (node.IsNull()) {
    return json(nullptr);
  }
  if (field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    return MessageFromYaml(node, *field.message_type());
  }
  if (!node.IsScalar()) {
    return FieldError(node, field, "expected a single value");
  }
  const std::string& text = node.Scalar();
  // Protobuf text is UTF-8: the JSON step would fail on anything else.
  if (!IsValidUtf8(text)) {
    return FieldError(node, field, "not valid UTF-8");
  }
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      if (field.type() == FieldDescriptor::TYPE_BYTES) {
        // PEM text as it is, or the JSON mapping's base64 of the bytes.
        if (text.starts_with(kPemStart)) {
          return json(Base64Encode(text));
        }
        if (!Base64Decode(text)) {
          return FieldError(node, field, "expected PEM text (-----BEGIN ...) or base64");
        }
      }
      return json(text);
    case FieldDescriptor::CPPTYPE_BOOL: {
      bool value = false;
      if (!YAML::convert<bool>::decode(node, value)) {
        return FieldError(node, field, "expected true or false, got \"" + text + "\"");
      }
      return json(value);
    }
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_INT64: {
      std::int64_t value = 0;
      if (!YAML::convert<std::int64_t>::decode(node, value)) {
        return FieldError(node, field, "expected a whole number, got \"" + text + "\"");
      }
      return json(value);
    }
    case FieldDescriptor::CPPTYPE_UINT32:
    case FieldDescriptor::CPPTYPE_UINT64: {
      std::uint64_t value = 0;
      if (text.starts_with('-') || !YAML::convert<std::uint64_t>::decode(node, value)) {
        return FieldError(node, field, "expected a whole number from 0, got \"" + text + "\"");
      }
      return json(value);
    }
    case FieldDescriptor::CPPTYPE_FLOAT:
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      double value = 0;
      if (!YAML::convert<double>::decode(node, value)) {
        return FieldError(node, field, "expected a number, got \"" + text + "\"");
      }
      return json(value);
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      // A name, or its number; an open enum would take any number, which the
      // daemon could only refuse.
      const google::protobuf::EnumDescriptor& type = *field.enum_type();
      std::int64_t number = 0;
      if (YAML::convert<std::int64_t>::decode(node, number)) {
        if (number >= std::numeric_limits<int>::min() &&
            number <= std::numeric_limits<int>::max() &&
            type.FindValueByNumber(static_cast<int>(number)) != nullptr) {
          return json(number);
        }
      } else if (type.FindValueByName(text) != nullptr) {
        return json(text);
      }
      std::string names;
      for (int i = 0; i < type.value_count(); ++i) {
        names += (i == 0 ? "" : ", ") + type.value(i)->name() + " (" +
                 std::to_string(type.value(i)->number()) + ")";
      }
      return FieldError(node, field, "unknown value \"" + text + "\"; the values: " + names);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      break;
  }
  return FieldError(node, field, "unsupported field type");
}

Result<json> FieldFromYaml(const YAML::Node& node, const FieldDescriptor& field) {
  if (node.IsNull()) {
    return json(nullptr);
  }
  if (field.is_map()) {
    if (!node.IsMap()) {
      return FieldError(node, field, "expected a mapping");
    }
    const FieldDescriptor& value_field = *field.message_type()->map_value();
    json out = json::object();
    for (const auto& entry : node) {
      if (!entry.first.IsScalar() || !IsValidUtf8(entry.first.Scalar())) {
        return FieldError(entry.first, field, "expected a single value of UTF-8 text as key");
      }
      if (out.contains(entry.first.Scalar())) {
        return FieldError(entry.first, field, "duplicate key \"" + entry.first.Scalar() + "\"");
      }
      Result<json> value = ValueFromYaml(entry.second, value_field);
      if (!value.ok()) {
        return value.error();
      }
      out[entry.first.Scalar()] = std::move(*value);
    }
    return out;
  }
  if (field.is_repeated()) {
    if (!node.IsSequence()) {
      return FieldError(node, field, "expected a list");
    }
    json out = json::array();
    for (const YAML::Node& element : node) {
      Result<json> value = ValueFromYaml(element, field);
      if (!value.ok()) {
        return value.error();
      }
      out.push_back(std::move(*value));
    }
    return out;
  }
  return ValueFromYaml(node, field);
}

Result<json> MessageFromYaml(const YAML::Node& node, const Descriptor& type) {
  if (!node.IsMap()) {
    return Error::New(Where(node) + "expected a mapping of " + type.name() + " fields");
  }
  json out = json::object();
  for (const auto& entry : node) {
    const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string();
    const FieldDescriptor* field = type.FindFieldByName(key);
    if (field == nullptr) {
      return Error::New(Where(entry.first) + "unknown field \"" + key + "\" in " + type.name());
    }
    // YAML and JSON parsers keep the last of two equal keys; one of the two
    // values is a mistake that would go unseen.
    if (out.contains(key)) {
      return Error::New(Where(entry.first) + "duplicate key \"" + key + "\"");
    }
    Result<json> value = FieldFromYaml(entry.second, *field);
    if (!value.ok()) {
      return value.error();
    }
    out[key] = std::move(*value);
  }
  return out;
}

Result<YAML::Node> LoadYaml(std::string_view text) {
  // yaml-cpp reports malformed input by throwing.
  try {
    return YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Error::New("not valid YAML: line " + std::to_string(e.mark.line + 1) + ", column " +
                      std::to_string(e.mark.column + 1) + ": " + e.msg);
  }
}

Result<json> YamlDocument(const YAML::Node& root, const Descriptor& type) {
  if (root.IsNull()) {
    return Error::New("empty document");
  }
  return MessageFromYaml(root, type);
}

// Decides only whose error is shown, never how the text is read: {kube_version: 1.31} starts with
// a brace, fails as JSON and is still accepted as YAML.
bool LooksLikeJson(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && (text[start] == '{' || text[start] == '[');
}

// The JSON parser's message without its exception's name.
std::string JsonReason(const json::exception& e) { return WithoutJsonExceptionName(e.what()); }

Result<json> Document(std::string_view text, const Descriptor& type) {
  std::string json_text;
  // nlohmann::json reports malformed input by throwing.
  try {
    const json doc = json::parse(text);
    if (!doc.is_object()) {
      return Error::New("expected a JSON object of " + type.name() + " fields");
    }
    json_text = doc.dump();
  } catch (const json::exception& e) {
    if (LooksLikeJson(text)) {
      // Meant as JSON: its own parser says best what is wrong.
      return Error::New("not valid JSON: " + JsonReason(e));
    }
  }
  // JSON is YAML too: read through YAML, a JSON document gets the same line
  // numbers and the same checks of its keys and values.
  if (Result<YAML::Node> root = LoadYaml(text); root.ok() || json_text.empty()) {
    return root.ok() ? YamlDocument(*root, type) : Result<json>(root.error());
  }
  // A JSON form that yaml-cpp cannot read (an escaped surrogate pair, say): the
  // same document as the JSON parser writes it again, on one line.
  Result<YAML::Node> rewritten = LoadYaml(json_text);
  if (!rewritten.ok()) {
    return rewritten.error();
  }
  return YamlDocument(*rewritten, type);
}

}  // namespace

Result<std::string> ReadTaskText(const std::string& path) {
  if (path == "-") {
    std::ostringstream text;
    // Empty input sets the fail bit on `text`, not on std::cin, so it yields an empty string,
    // which ParseTask reports as an empty document.
    text << std::cin.rdbuf();
    if (std::cin.bad()) {
      return Error::New("cannot read standard input");
    }
    return text.str();
  }
  return ReadFile(path, path);
}

Error ParseTask(std::string_view text, google::protobuf::Message& task) {
  Result<json> doc = Document(text, *task.GetDescriptor());
  if (!doc.ok()) {
    // One line, however the document spelled a key or value that it names.
    return Error::New(VisibleText(doc.error().Message()));
  }
  task.Clear();
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = false;
  const auto status = google::protobuf::util::JsonStringToMessage(doc->dump(), &task, options);
  if (!status.ok()) {
    return Error::New(VisibleText(std::string(status.message())));
  }
  return {};
}

Error ReadTaskFile(const std::string& path, google::protobuf::Message& task) {
  const std::string name = path == "-" ? "standard input" : path;
  Result<std::string> text = ReadTaskText(path);
  if (!text.ok()) {
    return Error::Wrap("task file " + name, text.error());
  }
  if (Error parsed = ParseTask(*text, task); !parsed.ok()) {
    return Error::Wrap("task file " + name, parsed);
  }
  // Every task is known by its identifier in the answer, the log and the history.
  if (const FieldDescriptor* id = task.GetDescriptor()->FindFieldByName("task_id");
      id != nullptr && task.GetReflection()->GetString(task, id).empty()) {
    return Error::New("task file " + name + ": task_id is missing or empty");
  }
  return {};
}

}  // namespace vq::ctl
