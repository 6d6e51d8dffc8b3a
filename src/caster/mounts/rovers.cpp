#include "caster/mounts/rovers.h"

#include <algorithm>

namespace corvanel {

Admission admission(const std::vector<Rover*>& mountRovers, std::size_t mountLimit,
                    std::size_t allRovers, std::size_t maxClients,
                    const std::string& user) {
  const bool mountFull = mountLimit != 0 && mountRovers.size() >= mountLimit;
  if (allRovers < maxClients && !mountFull) return {true, nullptr};
  // Oldest first: the first of its account is the one whose link most
  // likely vanished.
  auto own = std::find_if(mountRovers.begin(), mountRovers.end(),
                          [&user](const Rover* r) { return r->login.user == user; });
  if (own == mountRovers.end()) return {false, nullptr};
  return {true, *own};
}

}  // namespace corvanel
