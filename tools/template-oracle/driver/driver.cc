// Renders template cases with the C++ engine for the differential mode of
// the oracle: reads a JSON array of cases (the oracle's case format) from
// a file or standard input and prints one JSON array of outcomes,
//
//   [{"name": ..., "output": ...}, {"name": ..., "error": {"phase": ..., "message": ...}}]
//
// with "output_b64" / "message_b64" in place of text that is not UTF-8.
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "gotemplate/cases/cases.h"

namespace {

using nlohmann::json;
using template_cases::Case;
using template_cases::Outcome;

void PutText(json& obj, const std::string& key, const std::string& text) {
  if (template_cases::IsValidUtf8(text)) {
    obj[key] = text;
  } else {
    obj[key + "_b64"] = template_cases::EncodeBase64(text);
  }
}

}  // namespace

namespace {

int Run(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: template_oracle_driver CASES.json|-\n";
    return 2;
  }
  const std::string path = argv[1];
  std::vector<Case> cases;
  std::optional<std::string> err;
  if (path == "-") {
    std::string text(std::istreambuf_iterator<char>(std::cin), {});
    err = template_cases::ParseCases(text, cases);
  } else {
    err = template_cases::ReadCases(path, cases);
  }
  if (err) {
    std::cerr << "template_oracle_driver: " << *err << "\n";
    return 1;
  }
  json results = json::array();
  for (const Case& c : cases) {
    const Outcome got = template_cases::Render(c);
    json r = {{"name", c.name}};
    if (got.failed) {
      json e = {{"phase", got.phase}};
      PutText(e, "message", got.message);
      r["error"] = std::move(e);
    } else {
      PutText(r, "output", got.output);
    }
    results.push_back(std::move(r));
  }
  std::cout << results.dump(1) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "template_oracle_driver: " << e.what() << "\n";
    return 1;
  }
}
