// Filters and escapers for values inside URLs.
#pragma once

#include <string>
#include <string_view>

namespace gotemplate::html {

// True for a relative URL or one whose scheme is http, https or mailto.
bool IsSafeUrl(std::string_view s);

// Passes a safe URL (see IsSafeUrl) and writes "#ZgotmplZ" for any other.
std::string UrlFilter(std::string_view s);

// Percent-encodes everything but the unreserved characters, for a value in
// a query or fragment.
std::string UrlEscape(std::string_view s);

// Percent-encodes only what may not stand in a URL (blanks, quotes, non-ASCII
// bytes, ...), keeping reserved characters and valid escapes, for a value in
// the scheme, authority or path.
std::string UrlNormalize(std::string_view s);

// A srcset value: each comma-separated candidate keeps a safe, normalised URL
// and metadata of blanks and ASCII letters and digits; any other candidate
// becomes "#ZgotmplZ".
std::string SrcsetFilterAndEscape(std::string_view s);

}  // namespace gotemplate::html
