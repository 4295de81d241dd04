// Escapers for values printed into HTML text and attributes.
//
// Each takes the text of a value (see content.h for how values become text)
// and returns it safe for one context. All of them pass text through
// unchanged when nothing needs replacing.
#pragma once

#include <string>
#include <string_view>

namespace gotemplate::html {

// The word written in place of a value that is unsafe where it stands.
inline constexpr std::string_view kFilterFailsafe = "ZgotmplZ";

// Text, quoted attribute values and RCDATA (title, textarea): & < > " ' + are
// replaced by entities and NUL by U+FFFD.
std::string HtmlEscape(std::string_view s);

// Unquoted attribute values: also blanks, '=', '`' and control characters;
// noncharacters U+FDD0..U+FDEF and U+FFF0..U+FFFF become numeric references.
std::string HtmlNospaceEscape(std::string_view s);

// A value in attribute-name position: its lower case (U+0130 and the Kelvin
// sign included, see go_strings.h) when that is a name of ASCII letters and
// digits that is no special attribute, else ZgotmplZ.
std::string HtmlNameFilter(std::string_view s);

}  // namespace gotemplate::html
