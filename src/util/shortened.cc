#include "util/shortened.h"

#include "util/utf8.h"

namespace vq {

std::string Shortened(std::string_view value) {
  if (value.size() <= kShownValueBytes) {
    return std::string(value);
  }
  // Back over continuation bytes only when they complete a sequence that the cut
  // would split; ill-formed bytes are cut where they lie.
  std::size_t cut = kShownValueBytes;
  for (std::size_t back = 1; back < 4 && back <= cut; ++back) {
    const std::size_t start = cut - back;
    const auto byte = static_cast<unsigned char>(value[start]);
    if ((byte & 0xC0) != 0x80) {
      if (Utf8SequenceLength(value.substr(start)) > back) {
        cut = start;
      }
      break;
    }
  }
  std::string out(value.substr(0, cut));
  out += "… (" + std::to_string(value.size()) + " bytes)";
  return out;
}

}  // namespace vq
