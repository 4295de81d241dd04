// Parser of template text into parse trees: the named template of the text
// itself plus one tree per define and block, checking function names and
// variable scopes as Go's text/template/parse does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gotemplate/internal/ast.h"

namespace gotemplate {

// Parse nesting bound (control structures and parentheses); deeper text is
// rejected with an error rather than exhausting the stack.
inline constexpr int kMaxParseDepth = 1000;

struct ParseResult {
  // Trees in the order they were completed; empty on error.
  std::vector<std::unique_ptr<Tree>> trees;
  std::string error;   // "template: NAME:LINE: message" on failure
  int error_line = 0;  // the LINE of `error`; 0 when it names none
};

// Parses `text` as the template `name`. `has_function` tells whether an
// identifier names a callable function.
ParseResult ParseText(const std::string& name, std::string_view text,
                      const std::function<bool(std::string_view)>& has_function);

// Whether a template body is only blank text (and comments): such a body
// never replaces an existing template of the same name.
bool IsEmptyTree(const ListNode* list);

}  // namespace gotemplate
