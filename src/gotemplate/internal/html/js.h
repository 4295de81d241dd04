// JavaScript lexing helpers and the escapers for values inside scripts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gotemplate/internal/html/context.h"

namespace gotemplate::html {

// Whether a '/' after the tokens in `s` starts a regexp or a division. `s`
// holds no strings, comments or regexps; `preceding` is the answer for the
// text before `s` and stands when `s` is blank.
JsCtx NextJsCtx(std::string_view s, JsCtx preceding);

// True for the characters of identifiers, keywords and numeric literals.
bool IsJsIdentPart(uint32_t r);

// True when the MIME type of a script element's "type" names JavaScript
// (or JSON), ignoring case, parameters and surrounding blanks.
bool IsJsType(std::string_view mime_type);

// Escapes text for the inside of a JS string literal; the result holds no
// quote, HTML special, control character, line terminator or '/'.
std::string JsStrEscape(std::string_view s);

// Like JsStrEscape, and also escapes the regexp specials so that the text
// matches literally; empty text becomes "(?:)" so that "//" cannot start a
// comment.
std::string JsRegexpEscape(std::string_view s);

}  // namespace gotemplate::html
