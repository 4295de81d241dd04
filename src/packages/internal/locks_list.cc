#include "packages/internal/locks_list.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "util/utf8.h"

namespace vq::packages {
namespace {

using nlohmann::json;

// lslocks prints file names byte for byte; a lock on a file whose name is not
// UTF-8 must not make the whole report unreadable. Such bytes become U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view s) {
  std::string out;
  // Each replaced byte grows the text by two, so the spare 16 bytes cover eight replacements
  // before the string must grow.
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skipping only one byte lets reading resume at the next valid character: "a", 0xFF, "b"
      // becomes "a", U+FFFD, "b".
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

Error Unreadable(std::string_view detail) {
  return Error::New("lslocks output is unreadable: " + std::string(detail));
}

// Leaves out untouched when the member is missing or null. A numeric "size" in the first entry
// gives: member "size" of lock 0 is a number, not a text.
Error ReadText(const json& lock, const char* key, size_t index, std::string& out) {
  auto it = lock.find(key);
  if (it == lock.end() || it->is_null()) {
    return {};
  }
  if (!it->is_string()) {
    return Unreadable("member \"" + std::string(key) + "\" of lock " + std::to_string(index) +
                      " is " + (it->is_array() || it->is_object() ? "an " : "a ") +
                      it->type_name() + ", not a text");
  }
  out = it->get_ref<const std::string&>();
  return {};
}

}  // namespace

Result<LocksList> ParseLocksList(std::string_view text) {
  json doc;
  try {
    doc = IsValidUtf8(text) ? json::parse(text) : json::parse(ReplaceInvalidUtf8(text));
  } catch (const json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    if (size_t tag = what.find("] "); !what.empty() && what.front() == '[' && tag != what.npos) {
      what.remove_prefix(tag + 2);
    }
    return Unreadable(what);
  }

  LocksList list;
  if (doc.is_null()) {
    return list;
  }
  if (!doc.is_object()) {
    return Unreadable(std::string("the document is ") + doc.type_name() + ", not an object");
  }
  auto locks = doc.find("locks");
  if (locks == doc.end() || locks->is_null()) {
    return list;
  }
  if (!locks->is_array()) {
    return Unreadable(std::string("\"locks\" is ") + locks->type_name() + ", not an array");
  }
  list.locks.reserve(locks->size());
  for (size_t i = 0; i < locks->size(); ++i) {
    const json& entry = (*locks)[i];
    Lock& lock = list.locks.emplace_back();
    if (entry.is_null()) {
      continue;
    }
    if (!entry.is_object()) {
      return Unreadable("lock " + std::to_string(i) + " is " + entry.type_name() +
                        ", not an object");
    }
    for (auto [key, field] : {std::pair{"command", &lock.command}, std::pair{"type", &lock.type},
                              std::pair{"size", &lock.size}, std::pair{"mode", &lock.mode},
                              std::pair{"path", &lock.path}}) {
      if (Error err = ReadText(entry, key, i, *field); !err.ok()) {
        return err;
      }
    }
  }
  return list;
}

}  // namespace vq::packages
