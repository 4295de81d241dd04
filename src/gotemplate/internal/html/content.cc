/*
 * Joins the operands of an action into one string; the two functions differ in whether nil-like
 * operands are dropped before printing.
 */
#include "gotemplate/internal/html/content.h"

#include <vector>

#include "gotemplate/internal/format.h"

namespace gotemplate::html {

std::string Stringify(std::span<const Value> args) {
  if (args.size() == 1) {
    const Value& v = args[0];
    if (v.kind() == Kind::kString) {
      return v.string_value();
    }
    if (v.is_nil_like()) {
      return std::string();
    }
    return Sprint(args);
  }
  bool has_nil = false;
  for (const Value& v : args) {
    has_nil = has_nil || v.is_nil_like();
  }
  if (!has_nil) {
    return Sprint(args);
  }
  // Nils are removed before Sprint sees them, so none is printed; the operands are copied only
  // when there is a nil to drop.
  std::vector<Value> kept;
  kept.reserve(args.size());
  for (const Value& v : args) {
    if (!v.is_nil_like()) {
      kept.push_back(v);
    }
  }
  return Sprint(kept);
}

std::string EvalArgs(std::span<const Value> args) {
  if (args.size() == 1 && args[0].kind() == Kind::kString) {
    return args[0].string_value();
  }
  return Sprint(args);
}

}  // namespace gotemplate::html
