// What the value of an HTML attribute holds, judged from the attribute's name.
#pragma once

#include <cstdint>
#include <string_view>

namespace gotemplate::html {

// Kinds of content. Values that templates print are always plain text; the
// other kinds describe attributes.
enum class ContentType : uint8_t {
  kPlain,
  kCSS,
  kHTML,
  kHTMLAttr,
  kJS,
  kJSStr,
  kURL,
  kSrcset,
  // Attributes that change how other content or network messages are read.
  kUnsafe,
};

// A conservative guess at the content of the attribute with the lower-case
// name `name`: "data-" is stripped, a namespace prefix is dropped ("xmlns:"
// names are URLs), known names come from a table, "on*" names are script and
// names holding "src", "uri" or "url" are URLs.
ContentType AttrType(std::string_view name);

}  // namespace gotemplate::html
