#include "gotemplate/template.h"

#include <algorithm>

namespace gotemplate {

TemplateSet::TemplateSet(Mode mode) : mode_(mode) {}
TemplateSet::~TemplateSet() = default;
TemplateSet::TemplateSet(TemplateSet&&) noexcept = default;
TemplateSet& TemplateSet::operator=(TemplateSet&&) noexcept = default;

const Tree* TemplateSet::Lookup(std::string_view name) const {
  auto it = trees_.find(std::string(name));
  return it == trees_.end() ? nullptr : it->second.get();
}

Tree* TemplateSet::LookupMutable(std::string_view name) {
  auto it = trees_.find(std::string(name));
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
  std::sort(names.begin(), names.end());
  return names;
}

void TemplateSet::AddFunction(std::string name, Function fn) { funcs_[name] = std::move(fn); }

const Function* TemplateSet::FindFunction(std::string_view name) const {
  auto it = funcs_.find(std::string(name));
  return it == funcs_.end() ? nullptr : &it->second;
}

}  // namespace gotemplate
