/*
 * Picks the mountpoints a pool may serve and works out where a mountpoint stands. With "*",
 * memberPosition decides who is a member, so the set can change as streams start and stop; members
 * listed by name need no known position.
 */
#include "caster/mounts/pools/pool_members.h"

#include <algorithm>

#include "caster/caster_state.h"

namespace corvanel {

std::optional<Ecef> memberPosition(const Mount& member) {
  if (member.table.latitude && member.table.longitude)
    return toEcef(Geodetic{*member.table.latitude, *member.table.longitude, 0});
  // A station message counts only while the stream is live; the table's position above holds even
  // when it is down.
  if (!member.live()) return std::nullopt;
  const std::optional<StationPoint>& station = member.source.figures.rtcm.station();
  if (!station) return std::nullopt;
  return Ecef{station->x, station->y, station->z};
}

std::vector<Mount*> poolMembers(const CasterState& state, const Mount& pool) {
  std::vector<Mount*> members;
  const std::vector<std::string>& names = pool.table.nearest;
  const bool every = names.size() == 1 && names.front() == "*";
  for (const auto& mount : state.mounts) {
    if (mount->table.pool()) continue;
    const bool named = every ? memberPosition(*mount).has_value()
                             : std::find(names.begin(), names.end(), mount->name) != names.end();
    if (named) members.push_back(mount.get());
  }
  if (every) return members;
  // In the table's order: the first live one is the default's default.
  std::sort(members.begin(), members.end(), [&names](const Mount* a, const Mount* b) {
    // The earlier place in names wins: with nearest B, A, B comes first although state.mounts
    // holds A before it.
    return std::find(names.begin(), names.end(), a->name) <
           std::find(names.begin(), names.end(), b->name);
  });
  return members;
}

}  // namespace corvanel
