// Fuzz target: read arbitrary bytes as the JSON report of `lslocks -J`. The reader
// must answer every input with a lock list or an error, never a crash, an escaping
// exception or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "packages/internal/locks_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vq::Result<vq::packages::LocksList> list = vq::packages::ParseLocksList(text);
  if (!list.ok() && list.error().Message().empty()) {
    std::abort();  // an unreadable report always says why
  }
  return 0;
}
