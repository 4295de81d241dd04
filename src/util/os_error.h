// Operating-system errors in the form that operators know from Go programs:
// "<op> <path>: <message>", the message as strerror gives it with its first letter
// in lower case ("stat /etc/x: no such file or directory", "open /var/log/a.log:
// permission denied").
//
//   if (::stat(path.c_str(), &st) != 0) return vq::OsError("stat", path, errno);
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace vq {

// The system's message for `errnum` with its first letter in lower case
// ("no such file or directory"), "errno <n>" for an unknown number.
std::string ErrnoText(int errnum);

// A new error "<op> <path>: <ErrnoText(errnum)>", a long path cut (shortened.h).
Error OsError(std::string_view op, std::string_view path, int errnum);

}  // namespace vq
