/*
 * Turns HTML character references back into the characters they stand for. HtmlUnescape copies the
 * text between ampersands and hands each '&' to DecodeReference, which appends the result and
 * reports how many bytes it used up. Numeric references are computed, with some values remapped,
 * while named ones are looked up in a sorted table, first as a whole and then by shorter prefixes.
 * Whatever cannot be decoded is copied unchanged, so malformed input is never an error.
 */
#include "gotemplate/internal/html/entities.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "gotemplate/internal/ascii.h"
#include "gotemplate/internal/html/sorted_table.h"
#include "gotemplate/internal/utf8.h"

namespace gotemplate::html {

namespace {

// Sorted by name. Names with a trailing ';' need it; the others also match
// as a prefix of a longer run of letters.
constexpr std::pair<std::string_view, uint32_t> kEntities[] = {
    {"AElig", 198},
    {"AElig;", 198},
    {"AMP", 38},
    {"AMP;", 38},
    {"Aacute", 193},
    {"Aacute;", 193},
    {"Acirc", 194},
    {"Acirc;", 194},
    {"Agrave", 192},
    {"Agrave;", 192},
    {"Aring", 197},
    {"Aring;", 197},
    {"Atilde", 195},
    {"Atilde;", 195},
    {"Auml", 196},
    {"Auml;", 196},
    {"COPY", 169},
    {"COPY;", 169},
    {"Ccedil", 199},
    {"Ccedil;", 199},
    {"Dagger;", 8225},
    {"DiacriticalGrave;", 96},
    {"ETH", 208},
    {"ETH;", 208},
    {"Eacute", 201},
    {"Eacute;", 201},
    {"Ecirc", 202},
    {"Ecirc;", 202},
    {"Egrave", 200},
    {"Egrave;", 200},
    {"Euml", 203},
    {"Euml;", 203},
    {"GT", 62},
    {"GT;", 62},
    {"Hat;", 94},
    {"Iacute", 205},
    {"Iacute;", 205},
    {"Icirc", 206},
    {"Icirc;", 206},
    {"Igrave", 204},
    {"Igrave;", 204},
    {"Iuml", 207},
    {"Iuml;", 207},
    {"LT", 60},
    {"LT;", 60},
    {"NewLine;", 10},
    {"NonBreakingSpace;", 160},
    {"Ntilde", 209},
    {"Ntilde;", 209},
    {"Oacute", 211},
    {"Oacute;", 211},
    {"Ocirc", 212},
    {"Ocirc;", 212},
    {"Ograve", 210},
    {"Ograve;", 210},
    {"Oslash", 216},
    {"Oslash;", 216},
    {"Otilde", 213},
    {"Otilde;", 213},
    {"Ouml", 214},
    {"Ouml;", 214},
    {"Prime;", 8243},
    {"QUOT", 34},
    {"QUOT;", 34},
    {"REG", 174},
    {"REG;", 174},
    {"THORN", 222},
    {"THORN;", 222},
    {"Tab;", 9},
    {"Uacute", 218},
    {"Uacute;", 218},
    {"Ucirc", 219},
    {"Ucirc;", 219},
    {"Ugrave", 217},
    {"Ugrave;", 217},
    {"UnderBar;", 95},
    {"Uuml", 220},
    {"Uuml;", 220},
    {"VerticalLine;", 124},
    {"Yacute", 221},
    {"Yacute;", 221},
    {"aacute", 225},
    {"aacute;", 225},
    {"acirc", 226},
    {"acirc;", 226},
    {"acute", 180},
    {"acute;", 180},
    {"aelig", 230},
    {"aelig;", 230},
    {"agrave", 224},
    {"agrave;", 224},
    {"amp", 38},
    {"amp;", 38},
    {"apos;", 39},
    {"aring", 229},
    {"aring;", 229},
    {"ast;", 42},
    {"atilde", 227},
    {"atilde;", 227},
    {"auml", 228},
    {"auml;", 228},
    {"bdquo;", 8222},
    {"brvbar", 166},
    {"brvbar;", 166},
    {"bsol;", 92},
    {"bull;", 8226},
    {"ccedil", 231},
    {"ccedil;", 231},
    {"cedil", 184},
    {"cedil;", 184},
    {"cent", 162},
    {"cent;", 162},
    {"colon;", 58},
    {"comma;", 44},
    {"commat;", 64},
    {"copy", 169},
    {"copy;", 169},
    {"curren", 164},
    {"curren;", 164},
    {"dagger;", 8224},
    {"darr;", 8595},
    {"deg", 176},
    {"deg;", 176},
    {"divide", 247},
    {"divide;", 247},
    {"dollar;", 36},
    {"eacute", 233},
    {"eacute;", 233},
    {"ecirc", 234},
    {"ecirc;", 234},
    {"egrave", 232},
    {"egrave;", 232},
    {"emsp;", 8195},
    {"ensp;", 8194},
    {"equals;", 61},
    {"eth", 240},
    {"eth;", 240},
    {"euml", 235},
    {"euml;", 235},
    {"euro;", 8364},
    {"excl;", 33},
    {"frac12", 189},
    {"frac12;", 189},
    {"frac14", 188},
    {"frac14;", 188},
    {"frac34", 190},
    {"frac34;", 190},
    {"ge;", 8805},
    {"grave;", 96},
    {"gt", 62},
    {"gt;", 62},
    {"hellip;", 8230},
    {"iacute", 237},
    {"iacute;", 237},
    {"icirc", 238},
    {"icirc;", 238},
    {"iexcl", 161},
    {"iexcl;", 161},
    {"igrave", 236},
    {"igrave;", 236},
    {"infin;", 8734},
    {"iquest", 191},
    {"iquest;", 191},
    {"iuml", 239},
    {"iuml;", 239},
    {"laquo", 171},
    {"laquo;", 171},
    {"larr;", 8592},
    {"lbrace;", 123},
    {"lbrack;", 91},
    {"lcub;", 123},
    {"ldquo;", 8220},
    {"le;", 8804},
    {"lowbar;", 95},
    {"lpar;", 40},
    {"lrm;", 8206},
    {"lsaquo;", 8249},
    {"lsqb;", 91},
    {"lsquo;", 8216},
    {"lt", 60},
    {"lt;", 60},
    {"macr", 175},
    {"macr;", 175},
    {"mdash;", 8212},
    {"micro", 181},
    {"micro;", 181},
    {"midast;", 42},
    {"middot", 183},
    {"middot;", 183},
    {"minus;", 8722},
    {"nbsp", 160},
    {"nbsp;", 160},
    {"ndash;", 8211},
    {"ne;", 8800},
    {"not", 172},
    {"not;", 172},
    {"ntilde", 241},
    {"ntilde;", 241},
    {"num;", 35},
    {"oacute", 243},
    {"oacute;", 243},
    {"ocirc", 244},
    {"ocirc;", 244},
    {"ograve", 242},
    {"ograve;", 242},
    {"ordf", 170},
    {"ordf;", 170},
    {"ordm", 186},
    {"ordm;", 186},
    {"oslash", 248},
    {"oslash;", 248},
    {"otilde", 245},
    {"otilde;", 245},
    {"ouml", 246},
    {"ouml;", 246},
    {"para", 182},
    {"para;", 182},
    {"percnt;", 37},
    {"period;", 46},
    {"permil;", 8240},
    {"plus;", 43},
    {"plusmn", 177},
    {"plusmn;", 177},
    {"pound", 163},
    {"pound;", 163},
    {"prime;", 8242},
    {"quest;", 63},
    {"quot", 34},
    {"quot;", 34},
    {"raquo", 187},
    {"raquo;", 187},
    {"rarr;", 8594},
    {"rbrace;", 125},
    {"rbrack;", 93},
    {"rcub;", 125},
    {"rdquo;", 8221},
    {"reg", 174},
    {"reg;", 174},
    {"rlm;", 8207},
    {"rpar;", 41},
    {"rsaquo;", 8250},
    {"rsqb;", 93},
    {"rsquo;", 8217},
    {"sbquo;", 8218},
    {"sect", 167},
    {"sect;", 167},
    {"semi;", 59},
    {"shy", 173},
    {"shy;", 173},
    {"sol;", 47},
    {"sup1", 185},
    {"sup1;", 185},
    {"sup2", 178},
    {"sup2;", 178},
    {"sup3", 179},
    {"sup3;", 179},
    {"szlig", 223},
    {"szlig;", 223},
    {"thinsp;", 8201},
    {"thorn", 254},
    {"thorn;", 254},
    {"times", 215},
    {"times;", 215},
    {"trade;", 8482},
    {"uacute", 250},
    {"uacute;", 250},
    {"uarr;", 8593},
    {"ucirc", 251},
    {"ucirc;", 251},
    {"ugrave", 249},
    {"ugrave;", 249},
    {"uml", 168},
    {"uml;", 168},
    {"uuml", 252},
    {"uuml;", 252},
    {"verbar;", 124},
    {"vert;", 124},
    {"yacute", 253},
    {"yacute;", 253},
    {"yen", 165},
    {"yen;", 165},
    {"yuml", 255},
    {"yuml;", 255},
    {"zwj;", 8205},
    {"zwnj;", 8204},
};

// The longest entity name that works without a semicolon ("frac12").
constexpr size_t kLongestWithoutSemicolon = 6;

// Windows-1252 meanings of the references 0x80..0x9F.
constexpr uint32_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Decodes the reference at the front of `s` (s[0] == '&') onto `out` and
// returns how many bytes it consumed; an '&' that starts no reference is
// copied as it is.
size_t DecodeReference(std::string_view s, std::string& out) {
  // A '&' at the very end has nothing after it, and the next test reads s[1].
  if (s.size() <= 1) {
    out += '&';
    return 1;
  }
  size_t i = 1;
  if (s[i] == '#') {
    // Guarantees that s[2] and s[3] exist before they are read. Using up only the '&' leaves the
    // rest to be copied by the caller as plain text.
    if (s.size() <= 3) {
      out += '&';
      return 1;
    }
    ++i;
    bool hex = false;
    if (s[i] == 'x' || s[i] == 'X') {
      hex = true;
      ++i;
    }
    // Growth stops once the value passes 0x10FFFF. The largest value still multiplied is 0x10FFFF
    // itself, and 0x10FFFF * 16 + 15 is 0x10FFFFF, so 32 bits cannot overflow however many digits
    // follow. Those digits are still read, so that they do not appear in the output.
    uint32_t x = 0;
    while (i < s.size()) {
      const char c = s[i++];
      const int d = hex ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (d >= 0) {
        // Saturate: any value past the last code point decodes the same.
        x = x > 0x10FFFF ? x : x * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        continue;
      }
      // A semicolon belongs to the reference and is used up; any other character is given back, so
      // the "z" of "&#65z" stays in the text after "A".
      if (c != ';') {
        --i;
      }
      break;
    }
    // Too little was read to form a number. In "&#zz" the scan is set back to index 2, so only the
    // '&' is written here and "#zz" follows as text.
    if (i <= 3) {
      out += '&';
      return 1;
    }
    // HTML reads this range as Windows-1252 rather than as control characters: "&#150;" is 0x96,
    // entry 22 of the table, and gives the en dash 0x2013. Entries that map to themselves have no
    // such meaning.
    if (x >= 0x80 && x <= 0x9F) {
      x = kWindows1252[x - 0x80];
    } else if (x == 0 || (x >= 0xD800 && x <= 0xDFFF) || x > 0x10FFFF) {
      // Zero, surrogates and values past the last code point are not valid characters, so the
      // replacement character stands in for them.
      x = kRuneError;
    }
    AppendRune(out, x);
    return i;
  }
  // Collects letters and digits, plus one closing semicolon if there is one. Another terminator is
  // given back, as in the numeric case.
  while (i < s.size()) {
    const char c = s[i++];
    if (IsAsciiAlnum(c)) {
      continue;
    }
    if (c != ';') {
      --i;
    }
    break;
  }
  // Leaves out the '&' but keeps a closing semicolon, because the table lists the two spellings
  // separately: "&amp;" looks up "amp;" and "&amp=" looks up "amp".
  const std::string_view name = s.substr(1, i - 1);
  uint32_t rune = 0;
  // An empty name, as in "& b", has to skip this block: name.size() - 1 below would wrap around to
  // a huge number.
  if (!name.empty()) {
    if (FindInSortedTable(kEntities, name, &rune)) {
      AppendRune(out, rune);
      return i;
    }
    // The whole name has already failed, so the search starts at least one character shorter,
    // which also cuts off a closing semicolon. The upper limit keeps a long run of letters down to
    // five lookups.
    const size_t max_len = std::min(name.size() - 1, kLongestWithoutSemicolon);
    // Tries the longest prefix first and stops at two letters, the length of "lt". For "&notit;"
    // the tries are "notit", "noti" and "not", and the last one matches.
    for (size_t j = max_len; j > 1; --j) {
      if (FindInSortedTable(kEntities, name.substr(0, j), &rune)) {
        AppendRune(out, rune);
        // One more than the prefix, to count the '&'. After "&not" in "&notit;" that is 4 bytes,
        // and "it;" is left for the caller to copy.
        return j + 1;
      }
    }
  }
  // An unknown name is copied together with its '&' and semicolon. The scanned run holds no second
  // '&', so no later reference is skipped.
  out.append(s.substr(0, i));
  return i;
}

}  // namespace

std::string HtmlUnescape(std::string_view s) {
  size_t amp = s.find('&');
  // Text without a reference needs no decoding and is returned at once.
  if (amp == std::string_view::npos) {
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size());
  while (amp != std::string_view::npos) {
    out.append(s.substr(0, amp));
    s.remove_prefix(amp);
    // At least one byte is used up each time, so the loop ends. Decoded output is never scanned
    // again: "&amp;lt;" gives "&lt;" and not "<", so one level of escaping is removed per call.
    s.remove_prefix(DecodeReference(s, out));
    amp = s.find('&');
  }
  // Adds what follows the last reference; this is empty when the input ends with one.
  out.append(s);
  return out;
}

}  // namespace gotemplate::html
