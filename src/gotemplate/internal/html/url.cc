/*
 * Checks the scheme of URL text and percent-encodes it. The public escapers differ only in a flag
 * to one shared encoding loop, ProcessUrlOnto, while UrlFilter decides on the scheme alone and
 * encodes nothing. SrcsetFilterAndEscape does both: it cuts its input at commas and appends each
 * checked and normalised candidate to one output string.
 */
#include "gotemplate/internal/html/url.h"

#include "gotemplate/internal/ascii.h"
#include "gotemplate/internal/html/go_strings.h"
#include "gotemplate/internal/html/html_escapers.h"

namespace gotemplate::html {

namespace {

// Appends `s` to `out`, percent-encoding as UrlEscape (norm false) or
// UrlNormalize (norm true) do. Returns whether anything was encoded.
bool ProcessUrlOnto(std::string_view s, bool norm, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 16);
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      // Reserved characters (RFC 3986 gen-delims and sub-delims) other than
      // the quote and parentheses, which are encoded so that the output can
      // go into quoted attributes and unquoted CSS url(...).
      case '!':
      case '#':
      case '$':
      case '&':
      case '*':
      case '+':
      case ',':
      case '/':
      case ':':
      case ';':
      case '=':
      case '?':
      case '@':
      case '[':
      case ']':
        if (norm) {
          // This continues the for loop, not the switch: the byte joins the run from `written`
          // that is copied in one piece before the next escape.
          continue;
        }
        break;
      case '-':
      case '.':
      case '_':
      case '~':
        continue;
      case '%':
        // With norm, "%2f" stays as it is, while "%zz" becomes "%25zz" and a final "%4" becomes
        // "%254".
        if (norm && i + 2 < s.size() && IsHexDigit(s[i + 1]) && IsHexDigit(s[i + 2])) {
          continue;
        }
        break;
      default:
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
          continue;
        }
        break;
    }
    out.append(s.substr(written, i - written));
    // Where char is signed, a byte such as 0xC3 is negative and would index kHex out of range; as
    // unsigned it gives "%c3".
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
    written = i + 1;
  }
  out.append(s.substr(written));
  return written != 0;
}

// HTML white space: space, tab, LF, FF, CR.
bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool IsHtmlSpaceOrAsciiAlnum(char c) { return IsHtmlSpace(c) || IsAsciiAlnum(c); }

// Handles the candidate s[left, right), which holds no comma. For " /a.png 2x" the leading blank
// and " 2x" are copied unchanged and only "/a.png" is normalised. An empty or blank candidate has
// an empty URL, which counts as safe, so it passes through.
void FilterSrcsetElement(std::string_view s, size_t left, size_t right, std::string& out) {
  size_t start = left;
  while (start < right && IsHtmlSpace(s[start])) {
    ++start;
  }
  size_t end = right;
  for (size_t i = start; i < right; ++i) {
    if (IsHtmlSpace(s[i])) {
      end = i;
      break;
    }
  }
  const std::string_view url = s.substr(start, end - start);
  if (IsSafeUrl(url)) {
    bool metadata_ok = true;
    for (size_t i = end; i < right; ++i) {
      if (!IsHtmlSpaceOrAsciiAlnum(s[i])) {
        metadata_ok = false;
        break;
      }
    }
    if (metadata_ok) {
      out.append(s.substr(left, start - left));
      ProcessUrlOnto(url, true, out);
      out.append(s.substr(end, right - end));
      return;
    }
  }
  out += '#';
  out.append(kFilterFailsafe);
}

}  // namespace

bool IsSafeUrl(std::string_view s) {
  const size_t colon = s.find(':');
  // A colon after a slash does not end a scheme: "/a:b" is relative, but "tel:1" has the scheme
  // "tel" and is refused.
  if (colon != std::string_view::npos && s.substr(0, colon).find('/') == std::string_view::npos) {
    const std::string_view scheme = s.substr(0, colon);
    if (!EqualFoldToAscii(scheme, "http") && !EqualFoldToAscii(scheme, "https") &&
        !EqualFoldToAscii(scheme, "mailto")) {
      return false;
    }
  }
  return true;
}

std::string UrlFilter(std::string_view s) {
  if (!IsSafeUrl(s)) {
    std::string out = "#";
    out.append(kFilterFailsafe);
    return out;
  }
  return std::string(s);
}

std::string UrlEscape(std::string_view s) {
  std::string out;
  ProcessUrlOnto(s, false, out);
  return out;
}

std::string UrlNormalize(std::string_view s) {
  std::string out;
  ProcessUrlOnto(s, true, out);
  return out;
}

std::string SrcsetFilterAndEscape(std::string_view s) {
  std::string out;
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ',') {
      FilterSrcsetElement(s, written, i, out);
      out += ',';
      written = i + 1;
    }
  }
  // The last candidate has no comma after it, so it is handled here, as is an input without
  // commas.
  FilterSrcsetElement(s, written, s.size(), out);
  return out;
}

}  // namespace gotemplate::html
