/*
 * Guesses from an attribute's name alone how its value has to be read. AttrType first reduces the
 * name to its bare form, then looks it up in a fixed table, and falls back to patterns in the
 * spelling when the table has no entry. The table has to come before the patterns, because some of
 * its names would match them with a different answer. Nothing is remembered between calls.
 */
#include "gotemplate/internal/html/attr.h"

#include <utility>

#include "gotemplate/internal/html/sorted_table.h"

namespace gotemplate::html {

namespace {

using CT = ContentType;

// Sorted by name for binary search.
constexpr std::pair<std::string_view, ContentType> kAttrTypes[] = {
    {"accept", CT::kPlain},       {"accept-charset", CT::kUnsafe},
    {"action", CT::kURL},         {"alt", CT::kPlain},
    {"archive", CT::kURL},        {"async", CT::kUnsafe},
    {"autocomplete", CT::kPlain}, {"autofocus", CT::kPlain},
    {"autoplay", CT::kPlain},     {"background", CT::kURL},
    {"border", CT::kPlain},       {"challenge", CT::kUnsafe},
    {"charset", CT::kUnsafe},     {"checked", CT::kPlain},
    {"cite", CT::kURL},           {"class", CT::kPlain},
    {"classid", CT::kURL},        {"codebase", CT::kURL},
    {"cols", CT::kPlain},         {"colspan", CT::kPlain},
    {"content", CT::kUnsafe},     {"contenteditable", CT::kPlain},
    {"contextmenu", CT::kPlain},  {"controls", CT::kPlain},
    {"coords", CT::kPlain},       {"crossorigin", CT::kUnsafe},
    {"data", CT::kURL},           {"datetime", CT::kPlain},
    {"default", CT::kPlain},      {"defer", CT::kUnsafe},
    {"dir", CT::kPlain},          {"dirname", CT::kPlain},
    {"disabled", CT::kPlain},     {"draggable", CT::kPlain},
    {"dropzone", CT::kPlain},     {"enctype", CT::kUnsafe},
    {"for", CT::kPlain},          {"form", CT::kUnsafe},
    {"formaction", CT::kURL},     {"formenctype", CT::kUnsafe},
    {"formmethod", CT::kUnsafe},  {"formnovalidate", CT::kUnsafe},
    {"formtarget", CT::kPlain},   {"headers", CT::kPlain},
    {"height", CT::kPlain},       {"hidden", CT::kPlain},
    {"high", CT::kPlain},         {"href", CT::kURL},
    {"hreflang", CT::kPlain},     {"http-equiv", CT::kUnsafe},
    {"icon", CT::kURL},           {"id", CT::kPlain},
    {"ismap", CT::kPlain},        {"keytype", CT::kUnsafe},
    {"kind", CT::kPlain},         {"label", CT::kPlain},
    {"lang", CT::kPlain},         {"language", CT::kUnsafe},
    {"list", CT::kPlain},         {"longdesc", CT::kURL},
    {"loop", CT::kPlain},         {"low", CT::kPlain},
    {"manifest", CT::kURL},       {"max", CT::kPlain},
    {"maxlength", CT::kPlain},    {"media", CT::kPlain},
    {"mediagroup", CT::kPlain},   {"method", CT::kUnsafe},
    {"min", CT::kPlain},          {"multiple", CT::kPlain},
    {"name", CT::kPlain},         {"novalidate", CT::kUnsafe},
    {"open", CT::kPlain},         {"optimum", CT::kPlain},
    {"pattern", CT::kUnsafe},     {"placeholder", CT::kPlain},
    {"poster", CT::kURL},         {"preload", CT::kPlain},
    {"profile", CT::kURL},        {"pubdate", CT::kPlain},
    {"radiogroup", CT::kPlain},   {"readonly", CT::kPlain},
    {"rel", CT::kUnsafe},         {"required", CT::kPlain},
    {"reversed", CT::kPlain},     {"rows", CT::kPlain},
    {"rowspan", CT::kPlain},      {"sandbox", CT::kUnsafe},
    {"scope", CT::kPlain},        {"scoped", CT::kPlain},
    {"seamless", CT::kPlain},     {"selected", CT::kPlain},
    {"shape", CT::kPlain},        {"size", CT::kPlain},
    {"sizes", CT::kPlain},        {"span", CT::kPlain},
    {"spellcheck", CT::kPlain},   {"src", CT::kURL},
    {"srcdoc", CT::kHTML},        {"srclang", CT::kPlain},
    {"srcset", CT::kSrcset},      {"start", CT::kPlain},
    {"step", CT::kPlain},         {"style", CT::kCSS},
    {"tabindex", CT::kPlain},     {"target", CT::kPlain},
    {"title", CT::kPlain},        {"type", CT::kUnsafe},
    {"usemap", CT::kURL},         {"value", CT::kUnsafe},
    {"width", CT::kPlain},        {"wrap", CT::kPlain},
    {"xmlns", CT::kURL},
};

}  // namespace

// Letter case is not folded here, so a caller has to pass the name in lower case for the prefix
// tests to work.
ContentType AttrType(std::string_view name) {
  if (name.starts_with("data-")) {
    // Custom names are judged by what follows the prefix: "data-href" becomes "href" and counts as
    // a URL, "data-onclick" becomes "onclick" and counts as script.
    name.remove_prefix(5);
  } else if (size_t colon = name.find(':'); colon != std::string_view::npos) {
    // Must be answered before the prefix is dropped: the bare "svg" of "xmlns:svg" would end up as
    // plain text.
    if (name.substr(0, colon) == "xmlns") {
      return CT::kURL;
    }
    // Cuts after the first colon, so "xlink:href" loses 6 bytes and is looked up as "href".
    name.remove_prefix(colon + 1);
  }
  // Holds no value until the lookup succeeds, so it may be read only inside the branch below.
  ContentType t;
  if (FindInSortedTable(kAttrTypes, name, &t)) {
    return t;
  }
  // An unlisted event handler needs no table entry to count as script; a name such as "one" lands
  // here too.
  if (name.starts_with("on")) {
    return CT::kJS;
  }
  // The fragments match anywhere in the name, so "imgsrc" is a URL, while "srclang" was already
  // settled as plain by the table.
  if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
      name.find("url") != std::string_view::npos) {
    return CT::kURL;
  }
  return CT::kPlain;
}

}  // namespace gotemplate::html
