// What an operator may call a mountpoint: 1 to 100 letters, digits, '.',
// '_' and '-' (case matters). Such a name is safe in a sourcetable line, a
// URL path, a console line and a file name alike.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvanel {

constexpr std::size_t kLongestMountpointName = 100;

inline bool isMountpointName(std::string_view name) {
  if (name.empty() || name.size() > kLongestMountpointName) return false;
  for (char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace corvanel
