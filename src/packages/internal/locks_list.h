// The JSON report of `lslocks -J`, as far as the package manager reads it.
//
//   Result<LocksList> list = ParseLocksList(R"({"locks": [{"path": "/var/lib/dpkg/lock"}]})");
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vq::packages {

// One entry of lslocks' report; only `path` takes part in decisions.
struct Lock {
  std::string command;
  std::string type;
  std::string size;
  std::string mode;
  std::string path;
};

struct LocksList {
  std::vector<Lock> locks;
};

// Reads the JSON document of `lslocks -J`: an object whose "locks" is an array of
// objects. Of each lock the members command, type, size, mode and path are read as
// text (missing or null: empty); other members are ignored. A read member of
// another type, or any other shape, makes the document unreadable.
Result<LocksList> ParseLocksList(std::string_view json);

}  // namespace vq::packages
