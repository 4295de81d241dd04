// Runs the reference corpus of Go template cases (expected outputs produced
// by Go's html/template) through the engine: one test per case.
//
// The corpus is read at test time from $TEMPLATE_CORPUS, else from
// ../shared/template-corpus/cases.json beside the repository.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "gotemplate/template.h"

namespace gotemplate {
namespace {

using nlohmann::json;

struct CorpusCase {
  std::string name;
  std::string group;
  std::string file;
  std::string text;
  json data;
  bool want_error = false;
  std::string want;
  std::string want_phase;
  std::string go_message;
};

std::string CorpusPath() {
  if (const char* env = std::getenv("TEMPLATE_CORPUS"); env != nullptr && *env != '\0') {
    return env;
  }
  for (std::string path : {std::string(VQ_REPO_ROOT) + "/../shared/template-corpus/cases.json",
                           std::string("/work/shared/template-corpus/cases.json")}) {
    if (std::ifstream(path).good()) {
      return path;
    }
  }
  return std::string(VQ_REPO_ROOT) + "/../shared/template-corpus/cases.json";
}

std::string LoadError;

std::vector<CorpusCase> LoadCorpus() {
  std::string path = CorpusPath();
  std::ifstream in(path);
  if (!in) {
    LoadError = "cannot read the template corpus at " + path;
    return {};
  }
  json doc;
  try {
    doc = json::parse(in);
  } catch (const std::exception& e) {
    LoadError = "cannot parse " + path + ": " + e.what();
    return {};
  }
  std::vector<CorpusCase> cases;
  for (const json& c : doc) {
    CorpusCase k;
    k.name = c.at("name").get<std::string>();
    k.group = c.at("group").get<std::string>();
    k.file = c.at("file").get<std::string>();
    k.text = c.at("template").get<std::string>();
    k.data = c.at("data");
    if (c.contains("error")) {
      k.want_error = true;
      k.want_phase = c["error"].at("phase").get<std::string>();
      k.go_message = c["error"].value("go_message", "");
    } else {
      k.want = c.at("want").get<std::string>();
    }
    cases.push_back(std::move(k));
  }
  return cases;
}

const std::vector<CorpusCase>& Corpus() {
  static const std::vector<CorpusCase> cases = LoadCorpus();
  return cases;
}

std::string DecodeBase64(const std::string& in) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') {
      break;
    }
    size_t v = kAlphabet.find(c);
    if (v == std::string::npos) {
      continue;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// The typed encoding of the corpus README.
Value Decode(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return Value::Nil();
    case json::value_t::boolean:
      return Value(j.get<bool>());
    case json::value_t::number_integer:
      return Value(j.get<int64_t>());
    case json::value_t::number_unsigned: {
      // Integers above INT64_MAX do not occur; keep the bits if they did.
      return Value(static_cast<int64_t>(j.get<uint64_t>()));
    }
    case json::value_t::number_float:
      return Value(j.get<double>());
    case json::value_t::string:
      return Value(j.get<std::string>());
    case json::value_t::array: {
      Value::List list;
      for (const json& e : j) {
        list.push_back(Decode(e));
      }
      return Value::MakeList(std::move(list));
    }
    case json::value_t::object: {
      if (j.size() == 1 && j.begin().key().starts_with("$")) {
        const std::string& tag = j.begin().key();
        const json& v = j.begin().value();
        if (tag == "$record") {
          Value::Fields fields;
          for (const json& f : v) {
            fields.push_back({f.at(0).get<std::string>(), Decode(f.at(1))});
          }
          return Value::Record(std::move(fields));
        }
        if (tag == "$strmap") {
          if (v.is_null()) {
            return Value::NilStringMap();
          }
          Value::StringMap m;
          for (auto it = v.begin(); it != v.end(); ++it) {
            m.emplace(it.key(), it.value().get<std::string>());
          }
          return Value::MakeStringMap(std::move(m));
        }
        if (tag == "$strings") {
          if (v.is_null()) {
            return Value::NilStringList();
          }
          Value::StringList l;
          for (const json& e : v) {
            l.push_back(e.get<std::string>());
          }
          return Value::MakeStringList(std::move(l));
        }
        if (tag == "$bytes_b64") {
          return Value::Bytes(DecodeBase64(v.get<std::string>()));
        }
        if (tag == "$map") {
          Value::Map m;
          for (auto it = v.begin(); it != v.end(); ++it) {
            m.emplace(it.key(), Decode(it.value()));
          }
          return Value::MakeMap(std::move(m));
        }
      }
      Value::Map m;
      for (auto it = j.begin(); it != j.end(); ++it) {
        m.emplace(it.key(), Decode(it.value()));
      }
      return Value::MakeMap(std::move(m));
    }
    default:
      return Value::Nil();
  }
}

class CorpusTest : public ::testing::TestWithParam<size_t> {};

TEST_P(CorpusTest, RendersAsGo) {
  ASSERT_TRUE(LoadError.empty()) << LoadError;
  const CorpusCase& c = Corpus()[GetParam()];
  SCOPED_TRACE("case " + c.name + " (group " + c.group + ")");
  TemplateSet set;
  std::string out;
  std::optional<Error> err = set.Parse(c.file, c.text);
  if (!err) {
    err = set.Execute(c.file, Decode(c.data), out);
  }
  std::string phase;
  if (err) {
    phase = err->phase() == Error::Phase::kParse ? "parse" : "exec";
  }
  if (c.want_error) {
    EXPECT_EQ(phase, c.want_phase)
        << "case " << c.name << ": want a " << c.want_phase << " error (Go: " << c.go_message
        << "), got " << (err ? err->message() : "output \"" + out + "\"");
  } else {
    ASSERT_FALSE(err) << "case " << c.name << ": want output \"" << c.want << "\", got " << phase
                      << " error: " << err->message();
    EXPECT_EQ(out, c.want) << "case " << c.name;
  }
}

std::vector<size_t> CaseIndexes() {
  std::vector<size_t> idx;
  for (size_t i = 0; i < Corpus().size(); ++i) {
    idx.push_back(i);
  }
  if (idx.empty()) {
    idx.push_back(0);  // one test that reports why the corpus is missing
  }
  return idx;
}

std::string CaseName(const ::testing::TestParamInfo<size_t>& info) {
  if (Corpus().empty()) {
    return "CorpusMissing";
  }
  std::string name = Corpus()[info.param].name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) {
      ch = '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CorpusTest, ::testing::ValuesIn(CaseIndexes()), CaseName);

}  // namespace
}  // namespace gotemplate
