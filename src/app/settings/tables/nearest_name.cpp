#include "app/settings/tables/nearest_name.h"

#include <algorithm>

namespace corvanel {
namespace {

// Optimal string alignment distance; the names are short, so the full table
// costs nothing.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1,
                                          std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> nearestName(std::string_view given,
                                       const std::vector<std::string>& known) {
  // Longer than any name: not worth comparing, and it could be a secret
  // pasted in the wrong place.
  constexpr std::size_t kLongestCompared = 64;
  if (given.empty() || given.size() > kLongestCompared) return std::nullopt;
  std::optional<std::string> best;
  std::size_t bestDistance = 0;
  for (const std::string& name : known) {
    std::size_t distance = editDistance(given, name);
    if (distance == 0) continue;
    if (!best || distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  if (!best || bestDistance > 2 || bestDistance * 3 > std::max(given.size(), best->size()))
    return std::nullopt;
  return best;
}

}  // namespace corvanel
