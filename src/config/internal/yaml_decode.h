// Non-strict YAML decoding of the configuration record.
#pragma once

#include <string_view>

#include "config/config.h"
#include "util/result.h"

namespace vq::config {

// Keys the record does not define are passed over and listed in `unknown_keys`;
// absent keys and null values leave zero values. A value of the wrong type fails
// with a message naming the key and its line.
Result<AppConfig> DecodeAppConfig(std::string_view text);

// True when the text holds no YAML content: nothing, blanks, comments, a bare
// document marker or null.
bool IsEmptyDocument(std::string_view text);

}  // namespace vq::config
