// Lower case letter by letter with Unicode's simple case mapping, as region and
// zone names reach the kubelet's unit: "RU-CENTRAL-1" gives "ru-central-1",
// "ÉTÉ" gives "été"; blanks, digits and punctuation stay.
#pragma once

#include <string>
#include <string_view>

namespace vq::nodefiles {

// Each UTF-8 encoded character of `s` replaced by its lower case; a byte that is
// not part of a valid UTF-8 sequence becomes U+FFFD.
std::string ToLowerUnicode(std::string_view s);

}  // namespace vq::nodefiles
