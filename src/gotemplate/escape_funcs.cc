/*
 * Binds the names that escaped templates call to the escaping code, so that a template set can run
 * those calls as ordinary registered functions. Most entries go through one adapter, which
 * flattens the arguments to a single text and hands it to the escaper chosen at compile time. The
 * rest are lambdas, for calls that need the argument values themselves or ignore them.
 */
#include "gotemplate/escape_funcs.h"

#include <string>

#include "gotemplate/content.h"
#include "gotemplate/css.h"
#include "gotemplate/html_escapers.h"
#include "gotemplate/js.h"
#include "gotemplate/js_value.h"
#include "gotemplate/url.h"

namespace gotemplate::escfn {

namespace {

// A function that stringifies its arguments and applies `Escape`.
template <std::string (*Escape)(std::string_view)>
FuncResult OnText(std::span<const Value> args) {
  return FuncResult::Ok(Value(Escape(Stringify(args))));
}

}  // namespace

void RegisterEscapeFunctions(TemplateSet& set) {
  // The HTML escaper's name stands for the whole group: once it is found, nothing is added, so
  // repeated calls on one set leave it unchanged.
  if (set.FindFunction(kHtmlEscaper) != nullptr) {
    return;
  }
  set.AddFunction(std::string(kAttrEscaper), OnText<HtmlEscape>);
  // Whatever the arguments hold, the result is empty text.
  set.AddFunction(std::string(kCommentEscaper),
                  [](std::span<const Value>) { return FuncResult::Ok(Value(std::string())); });
  set.AddFunction(std::string(kCssEscaper), OnText<CssEscape>);
  set.AddFunction(std::string(kCssValueFilter), OnText<CssValueFilter>);
  set.AddFunction(std::string(kHtmlNameFilter), OnText<HtmlNameFilter>);
  set.AddFunction(std::string(kHtmlEscaper), OnText<HtmlEscape>);
  set.AddFunction(std::string(kJsRegexpEscaper), OnText<JsRegexpEscape>);
  set.AddFunction(std::string(kJsStrEscaper), OnText<JsStrEscape>);
  // The values go in unflattened, so JsValEscape can still tell a number or a list from a string.
  set.AddFunction(std::string(kJsValEscaper), [](std::span<const Value> args) {
    return FuncResult::Ok(Value(JsValEscape(args)));
  });
  set.AddFunction(std::string(kNospaceEscaper), OnText<HtmlNospaceEscape>);
  set.AddFunction(std::string(kRcdataEscaper), OnText<HtmlEscape>);
  set.AddFunction(std::string(kSrcsetEscaper), OnText<SrcsetFilterAndEscape>);
  set.AddFunction(std::string(kUrlEscaper), OnText<UrlEscape>);
  set.AddFunction(std::string(kUrlFilter), OnText<UrlFilter>);
  set.AddFunction(std::string(kUrlNormalizer), OnText<UrlNormalize>);
  set.AddFunction(std::string(kEvalArgs), [](std::span<const Value> args) {
    return FuncResult::Ok(Value(EvalArgs(args)));
  });
}

}  // namespace gotemplate::escfn
