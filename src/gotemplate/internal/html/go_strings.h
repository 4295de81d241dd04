// The parts of Go's strings.ToLower, strings.EqualFold and strings.TrimSpace
// that decide how the escaper reads names compared with ASCII words:
// attribute names, script MIME types and URL schemes.
//
// Beyond ASCII, case matters where it maps onto ASCII letters: U+0130 (LATIN
// CAPITAL LETTER I WITH DOT ABOVE) lower-cases to 'i' and U+212A (KELVIN
// SIGN) to 'k'; U+017F (LATIN SMALL LETTER LONG S) folds with 's' and U+212A
// with 'k'. So "urİ" names a URL attribute and "httpſ" is the scheme https.
#pragma once

#include <string>
#include <string_view>

namespace gotemplate::html {

// strings.ToLower, except that runes whose lower case is not ASCII stay as
// they are: no comparison with ASCII text tells them from their lower case.
std::string ToLowerForAscii(std::string_view s);

// strings.EqualFold(s, word) for an ASCII word in lower case.
bool EqualFoldToAscii(std::string_view s, std::string_view lower_word);

// strings.TrimSpace: without the Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);

}  // namespace gotemplate::html
