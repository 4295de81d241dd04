#include "util/ipv4.h"

#include <arpa/inet.h>

#include <string>

namespace vq {

bool IsDottedIPv4(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return false;
  }
  in_addr parsed{};
  return ::inet_pton(AF_INET, std::string(text).c_str(), &parsed) == 1;
}

}  // namespace vq
