#include "util/cut_text.h"

namespace vq {

std::string CutText(std::string_view value, std::size_t limit) {
  if (value.size() <= limit) {
    return std::string(value);
  }
  std::size_t keep = limit;
  // Step back over continuation bytes so that the kept part stays valid UTF-8
  // wherever the value was.
  while (keep > 0 && (static_cast<unsigned char>(value[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  std::string out(value.substr(0, keep));
  out += "\xE2\x80\xA6 (";
  out += std::to_string(value.size());
  out += " bytes)";
  return out;
}

}  // namespace vq
