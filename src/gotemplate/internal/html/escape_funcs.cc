/*
 * Maps each reserved escaper name to a function that takes the pipeline values and returns one
 * string result. The text escapers go through one adapter that turns the arguments into text
 * first, while the script value escaper receives the values themselves. Registration is on demand:
 * a name is looked up in the constant table and bound in the set only if the set lacks it.
 */
#include "gotemplate/internal/html/escape_funcs.h"

#include <string>

#include "gotemplate/internal/html/content.h"
#include "gotemplate/internal/html/css.h"
#include "gotemplate/internal/html/html_escapers.h"
#include "gotemplate/internal/html/js.h"
#include "gotemplate/internal/html/js_value.h"
#include "gotemplate/internal/html/url.h"

namespace gotemplate::html::escfn {

namespace {

// A function that stringifies its arguments and applies `Escape`.
template <std::string (*Escape)(std::string_view)>
FuncResult OnText(std::span<const Value> args) {
  return FuncResult::Ok(Value(Escape(Stringify(args))));
}

FuncResult CommentEscape(std::span<const Value>) { return FuncResult::Ok(Value(std::string())); }

// Passes values, not text, because their kind decides the output: the number 3 becomes 3, the
// string "3" stays quoted.
FuncResult JsVal(std::span<const Value> args) { return FuncResult::Ok(Value(JsValEscape(args))); }

FuncResult EvalArgsFn(std::span<const Value> args) { return FuncResult::Ok(Value(EvalArgs(args))); }

struct Entry {
  std::string_view name;
  FuncResult (*fn)(std::span<const Value>);
};

constexpr Entry kFunctions[] = {
    {kAttrEscaper, OnText<HtmlEscape>},
    {kCommentEscaper, CommentEscape},
    {kCssEscaper, OnText<CssEscape>},
    {kCssValueFilter, OnText<CssValueFilter>},
    {kHtmlNameFilter, OnText<HtmlNameFilter>},
    {kHtmlEscaper, OnText<HtmlEscape>},
    {kJsRegexpEscaper, OnText<JsRegexpEscape>},
    {kJsStrEscaper, OnText<JsStrEscape>},
    {kJsValEscaper, JsVal},
    {kNospaceEscaper, OnText<HtmlNospaceEscape>},
    {kRcdataEscaper, OnText<HtmlEscape>},
    {kSrcsetEscaper, OnText<SrcsetFilterAndEscape>},
    {kUrlEscaper, OnText<UrlEscape>},
    {kUrlFilter, OnText<UrlFilter>},
    {kUrlNormalizer, OnText<UrlNormalize>},
    {kEvalArgs, EvalArgsFn},
};

}  // namespace

// Repeated calls are harmless, since an existing binding is kept. A name outside the table leaves
// the set unchanged, with no error.
void EnsureEscapeFunction(TemplateSet& set, std::string_view name) {
  if (set.FindFunction(name) != nullptr) {
    return;
  }
  for (const Entry& e : kFunctions) {
    if (e.name == name) {
      set.AddFunction(std::string(name), e.fn);
      return;
    }
  }
}

}  // namespace gotemplate::html::escfn
