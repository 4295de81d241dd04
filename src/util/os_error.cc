#include "util/os_error.h"

#include <cctype>
#include <cstring>

#include "util/shortened.h"

namespace vq {

std::string ErrnoText(int errnum) {
  // Numbers the C library does not know get Go's "errno <n>" form rather than
  // glibc's "Unknown error <n>".
  if (strerrorname_np(errnum) == nullptr) {
    return "errno " + std::to_string(errnum);
  }
  char buf[256];
  std::string text = strerror_r(errnum, buf, sizeof(buf));
  // Lower only a leading capital that starts a word ("Permission denied"), not an
  // acronym ("RFS specific error").
  if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error OsError(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  text.append(op).append(" ").append(Shortened(path)).append(": ").append(ErrnoText(errnum));
  return Error::New(std::move(text));
}

}  // namespace vq
