// Lookup in constant tables of {name, value} pairs sorted by name.
#pragma once

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace gotemplate::html {

// Sets *out to the value listed for `name` and returns true, or returns
// false when the table has no such name.
template <class T, size_t N>
bool FindInSortedTable(const std::pair<std::string_view, T> (&table)[N], std::string_view name,
                       T* out) {
  auto it = std::lower_bound(std::begin(table), std::end(table), name,
                             [](const auto& e, std::string_view n) { return e.first < n; });
  if (it != std::end(table) && it->first == name) {
    *out = it->second;
    return true;
  }
  return false;
}

}  // namespace gotemplate::html
