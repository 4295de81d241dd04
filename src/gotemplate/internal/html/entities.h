// Decoding of HTML character references, used to read attribute values the
// way a browser hands them to its JS, CSS and URL parsers:
//
//   HtmlUnescape("alert(&quot;hi&quot;)") == "alert(\"hi\")"
//
// Numeric references follow the HTML rules (Windows-1252 for 0x80..0x9F,
// U+FFFD for NUL, surrogates and out-of-range values). Named references cover
// the legacy names that work without a semicolon, every name of an ASCII
// punctuation character and common typographic names; an unknown name is
// left as written.
#pragma once

#include <string>
#include <string_view>

namespace gotemplate::html {

std::string HtmlUnescape(std::string_view s);

}  // namespace gotemplate::html
