// Text that goes into a node file or a host command line: a control character
// there (a line break above all) would start a line, a key or an argument of its
// own, and HTML escaping leaves control characters alone. YAML and other readers
// also break lines at U+0085, U+2028 and U+2029, so those count too.
//
//   if (HoldsControlCharacter(value)) { ... refuse ... }
#pragma once

#include <string_view>

namespace vq {

// True when `text` holds U+0000 to U+001F, U+007F, a C1 control (U+0080 to
// U+009F, U+0085 among them), U+2028 or U+2029. Bytes that are not well-formed
// UTF-8 are not looked at here: IsValidUtf8 (util/utf8.h) finds them.
bool HoldsControlCharacter(std::string_view text);

}  // namespace vq
