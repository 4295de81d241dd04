// CSS lexing helpers and the escapers for values inside style sheets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gotemplate::html {

// True when `s` ends with the identifier `keyword` (lower case), in any
// letter case and not as the tail of a longer identifier.
bool EndsWithCssKeyword(std::string_view s, std::string_view keyword);

// True for the characters allowed anywhere in a CSS identifier.
bool IsCssNmchar(uint32_t r);

// Decodes CSS escapes ("\\22 " and "\\\"") in string characters.
std::string DecodeCss(std::string_view s);

// Escapes text for the inside of a CSS string, using hex escapes for HTML
// and CSS specials.
std::string CssEscape(std::string_view s);

// Passes innocuous CSS values (quantities, colors, keywords, ids and classes)
// and writes ZgotmplZ for anything that could change token boundaries or run
// script.
std::string CssValueFilter(std::string_view s);

}  // namespace gotemplate::html
