#include "protocol/gnss/nearest_choice.h"

#include <limits>

namespace corvanel {
namespace {

bool usable(const PoolMember& member) { return member.live && member.allowed; }

std::optional<double> distanceTo(const PoolMember& member, const PoolRover& rover) {
  if (!member.position || !rover.position) return std::nullopt;
  return distanceKm(*member.position, *rover.position);
}

NearestChoice serve(const std::vector<PoolMember>& members, const PoolRover& rover,
                    std::size_t index, bool byDefault = false) {
  NearestChoice choice;
  choice.kind = NearestChoice::Kind::serve;
  choice.member = index;
  choice.distanceKm = distanceTo(members[index], rover);
  choice.byDefault = byDefault;
  return choice;
}

// Without a position the rover keeps what it has, else the default, else
// the first usable member.
NearestChoice withoutPosition(const std::vector<PoolMember>& members, const PoolRover& rover,
                              const NearestRules& rules) {
  if (rover.current && usable(members[*rover.current]))
    return serve(members, rover, *rover.current, true);
  if (rover.secondsSinceLogin < rules.ggaWaitSeconds && !rover.current)
    return NearestChoice{NearestChoice::Kind::waitForPosition, 0, std::nullopt, false};
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].name == rules.defaultMember && usable(members[i]))
      return serve(members, rover, i, true);
  for (std::size_t i = 0; i < members.size(); ++i)
    if (usable(members[i])) return serve(members, rover, i, true);
  return NearestChoice{};
}

}  // namespace

NearestChoice chooseMember(const std::vector<PoolMember>& members, const PoolRover& rover,
                           const NearestRules& rules) {
  if (!rover.position) return withoutPosition(members, rover, rules);
  // The nearest usable member, and the nearest of those that have streamed
  // long enough to be moved to from a live one.
  constexpr double kFar = std::numeric_limits<double>::infinity();
  std::optional<std::size_t> nearest;
  std::optional<std::size_t> settled;
  double nearestKm = kFar;
  double settledKm = kFar;
  std::optional<std::size_t> unplaced;  // usable, position unknown
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!usable(members[i])) continue;
    const std::optional<double> km = distanceTo(members[i], rover);
    if (!km) {
      if (!unplaced) unplaced = i;
      continue;
    }
    if (*km < nearestKm) nearestKm = *km, nearest = i;
    if (members[i].streamedSeconds >= rules.returnSeconds && *km < settledKm)
      settledKm = *km, settled = i;
  }
  if (!nearest) {
    // No member's position is known yet: as without a position.
    if (!unplaced) return NearestChoice{};
    PoolRover placeless = rover;
    placeless.position.reset();
    placeless.secondsSinceLogin = rules.ggaWaitSeconds;
    return withoutPosition(members, placeless, rules);
  }
  if (rules.maxKm > 0 && nearestKm > rules.maxKm)
    return NearestChoice{NearestChoice::Kind::tooFar, *nearest, nearestKm, false};
  const bool keeps = rover.current && usable(members[*rover.current]) &&
                     members[*rover.current].position;
  if (!keeps) return serve(members, rover, *nearest);
  const double currentKm = *distanceTo(members[*rover.current], rover);
  // Beyond max_km the current one is left for one within it.
  if (rules.maxKm > 0 && currentKm > rules.maxKm) return serve(members, rover, *nearest);
  if (settled && *settled != *rover.current && currentKm - settledKm > rules.switchKm)
    return serve(members, rover, *settled);
  return serve(members, rover, *rover.current);
}

std::optional<Geodetic> poolPosition(const std::vector<std::optional<Ecef>>& positions) {
  Ecef sum;
  int known = 0;
  for (const auto& position : positions) {
    if (!position) continue;
    sum.x += position->x, sum.y += position->y, sum.z += position->z;
    ++known;
  }
  if (known == 0) return std::nullopt;
  // The mean of the points, brought back to the surface: for bases some
  // tens of kilometres apart it is their mean latitude and longitude.
  sum.x /= known, sum.y /= known, sum.z /= known;
  return toGeodetic(sum);
}

}  // namespace corvanel
