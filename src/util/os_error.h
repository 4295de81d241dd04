// Operating-system failures worded the way operators know them from Go programs:
// "OP PATH: MESSAGE", e.g. "stat /etc/x.yaml: no such file or directory".
#pragma once

#include <string_view>

#include "util/error.h"

namespace vq {

// The system's message for errno `err`, in lower case ("permission denied").
std::string ErrnoText(int err);

Error OsError(std::string_view op, std::string_view path, int err);

}  // namespace vq
