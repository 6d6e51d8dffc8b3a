#include "app/settings/address_syntax.h"

#include <cctype>

namespace corvanel {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Counts the groups of one side of "::" (or of an address without one);
// false when a group is not 1 to 4 hex digits. The last group of the right
// side may be an IPv4 address, which counts as two.
bool countGroups(std::string_view side, bool mayEndInIpv4, int& groups) {
  groups = 0;
  if (side.empty()) return true;
  for (;;) {
    std::string_view::size_type colon = side.find(':');
    std::string_view group = side.substr(0, colon);
    if (colon == std::string_view::npos && mayEndInIpv4 &&
        group.find('.') != std::string_view::npos) {
      if (!isIpv4Address(group)) return false;
      groups += 2;
      return true;
    }
    if (group.empty() || group.size() > 4) return false;
    for (char c : group)
      if (!isHexDigit(c)) return false;
    ++groups;
    if (colon == std::string_view::npos) return true;
    side.remove_prefix(colon + 1);
  }
}

}  // namespace

bool isIpv4Address(std::string_view text) {
  int parts = 0;
  for (;;) {
    std::string_view::size_type dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    int value = 0;
    for (char c : part) {
      if (!isDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

bool isIpv6Address(std::string_view text) {
  constexpr int kGroups = 8;
  std::string_view::size_type gap = text.find("::");
  if (gap == std::string_view::npos) {
    int groups = 0;
    return countGroups(text, true, groups) && groups == kGroups;
  }
  std::string_view left = text.substr(0, gap);
  std::string_view right = text.substr(gap + 2);
  if (right.find("::") != std::string_view::npos) return false;
  int leftGroups = 0;
  int rightGroups = 0;
  if (!countGroups(left, false, leftGroups) ||
      !countGroups(right, true, rightGroups))
    return false;
  // "::" stands for at least one zero group.
  return leftGroups + rightGroups < kGroups;
}

bool isIpAddress(std::string_view text) {
  return isIpv4Address(text) || isIpv6Address(text);
}

}  // namespace corvanel
