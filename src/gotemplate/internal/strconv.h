// Go's strconv formatting of the engine's texts: quoted strings and runes
// (for %q, error messages and template names) and floating-point numbers
// (for printed values and the fmt verbs).
//
//   Quote("a\tb") == "\"a\\tb\""
//   std::string s;
//   AppendFloat(s, 1e21);          // "1e+21"
//   AppendFloat(s, 1.5, 'e', 2);   // "1.50e+00"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gotemplate {

// Whether Go's unicode.IsPrint holds: letters, marks, numbers, punctuation,
// symbols and U+0020. Controls, format characters, other separators,
// surrogates, private use and noncharacters are not printable.
bool IsPrint(uint32_t r);

// strconv.Quote (ascii_only: QuoteToASCII): a double-quoted string with Go
// escapes; printable characters pass, invalid UTF-8 bytes become \x escapes.
void AppendQuote(std::string& out, std::string_view s, bool ascii_only = false);
std::string Quote(std::string_view s);

// strconv.CanBackquote: whether `s` can stand between backquotes unchanged:
// valid UTF-8 without a backquote, a byte order mark or a control character
// other than tab.
bool CanBackquote(std::string_view s);

// strconv.QuoteRune (ascii_only: QuoteRuneToASCII): the rune in single
// quotes; a surrogate or a value past U+10FFFF as U+FFFD.
void AppendQuoteRune(std::string& out, uint32_t r, bool ascii_only = false);

// strconv.AppendFloat(out, v, fmt, prec, 64) for fmt in b e E f F g G x X;
// prec < 0 asks for the fewest digits that read back exactly. The defaults
// give what %v prints: the shortest form, in exponent form when the
// exponent is below -4 or at least 6.
void AppendFloat(std::string& out, double v, char fmt = 'g', int prec = -1);

}  // namespace gotemplate
