/*
 * Keeps parsed templates and registered functions by name. Parse gives the parser a callback into
 * HasFunction, so functions must be added before the text that calls them, and it stores trees
 * only once the whole text has parsed.
 */
#include "gotemplate/template.h"

#include <algorithm>

#include "gotemplate/internal/builtins.h"
#include "gotemplate/internal/html/escape.h"
#include "gotemplate/internal/parser.h"

namespace gotemplate {

TemplateSet::TemplateSet(Mode mode) : mode_(mode) {}
// Defined here because destroying escape_state_ needs the complete EscapeState, which the header
// only declares.
TemplateSet::~TemplateSet() = default;
TemplateSet::TemplateSet(TemplateSet&&) noexcept = default;
TemplateSet& TemplateSet::operator=(TemplateSet&&) noexcept = default;

// The set keeps ownership; the pointer dangles once AddTree replaces that template.
const Tree* TemplateSet::Lookup(std::string_view name) const {
  auto it = trees_.find(name);
  return it == trees_.end() ? nullptr : it->second.get();
}

void TemplateSet::AddTree(std::unique_ptr<Tree> tree) {
  std::string name = tree->name;
  trees_[name] = std::move(tree);
}

std::vector<std::string> TemplateSet::Names() const {
  std::vector<std::string> names;
  names.reserve(trees_.size());
  for (const auto& [name, tree] : trees_) {
    names.push_back(name);
  }
  // The hash map has no useful order of its own.
  std::sort(names.begin(), names.end());
  return names;
}

void TemplateSet::AddFunction(std::string name, Function fn) {
  funcs_.insert_or_assign(std::move(name), std::move(fn));
}

const Function* TemplateSet::FindFunction(std::string_view name) const {
  auto it = funcs_.find(name);
  return it == funcs_.end() ? nullptr : &it->second;
}

bool TemplateSet::HasFunction(std::string_view name) const {
  return FindFunction(name) != nullptr || FindBuiltin(name) != nullptr;
}

std::optional<Error> TemplateSet::Parse(const std::string& name, std::string_view text) {
  // An entry in escaped_, even for a failed analysis, closes the set to further parsing.
  if (mode_ == Mode::kHtml && !escaped_.empty()) {
    return Error(Error::Phase::kParse, "html/template: cannot Parse after Execute");
  }
  ParseResult result =
      ParseText(name, text, [this](std::string_view fn) { return HasFunction(fn); });
  // Returning before the loop leaves the existing templates untouched on a syntax error.
  if (!result.error.empty()) {
    const int line = result.error_line;
    return Error(Error::Phase::kParse, std::move(result.error), line > 0 ? name : "", line);
  }
  for (auto& tree : result.trees) {
    auto it = trees_.find(tree->name);
    if (it != trees_.end() && it->second->root != nullptr && IsEmptyTree(tree->root.get())) {
      continue;  // an empty body never replaces a template
    }
    AddTree(std::move(tree));
  }
  return std::nullopt;
}

}  // namespace gotemplate
