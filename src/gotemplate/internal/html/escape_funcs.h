// The escaper functions that EscapeTemplate appends to pipelines, under
// names no template can call directly.
#pragma once

#include <string_view>

#include "gotemplate/template.h"

namespace gotemplate::html::escfn {

inline constexpr std::string_view kAttrEscaper = "_html_template_attrescaper";
inline constexpr std::string_view kCommentEscaper = "_html_template_commentescaper";
inline constexpr std::string_view kCssEscaper = "_html_template_cssescaper";
inline constexpr std::string_view kCssValueFilter = "_html_template_cssvaluefilter";
inline constexpr std::string_view kHtmlNameFilter = "_html_template_htmlnamefilter";
inline constexpr std::string_view kHtmlEscaper = "_html_template_htmlescaper";
inline constexpr std::string_view kJsRegexpEscaper = "_html_template_jsregexpescaper";
inline constexpr std::string_view kJsStrEscaper = "_html_template_jsstrescaper";
inline constexpr std::string_view kJsValEscaper = "_html_template_jsvalescaper";
inline constexpr std::string_view kNospaceEscaper = "_html_template_nospaceescaper";
inline constexpr std::string_view kRcdataEscaper = "_html_template_rcdataescaper";
inline constexpr std::string_view kSrcsetEscaper = "_html_template_srcsetescaper";
inline constexpr std::string_view kUrlEscaper = "_html_template_urlescaper";
inline constexpr std::string_view kUrlFilter = "_html_template_urlfilter";
inline constexpr std::string_view kUrlNormalizer = "_html_template_urlnormalizer";
inline constexpr std::string_view kEvalArgs = "_eval_args_";

// Adds the function `name` (one of the above) to `set` unless it is there.
void EnsureEscapeFunction(TemplateSet& set, std::string_view name);

}  // namespace gotemplate::html::escfn
