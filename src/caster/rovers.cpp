#include "caster/rovers.h"

#include <algorithm>

namespace corvanel {

Admission admission(const RoverList& rovers, std::size_t maxClients,
                    const std::string& user) {
  if (rovers.size() < maxClients) return {true, nullptr};
  // Oldest first: the first of its account is the one whose link most
  // likely vanished.
  auto own = std::find_if(rovers.begin(), rovers.end(),
                          [&user](const auto& r) { return r->login.user == user; });
  if (own == rovers.end()) return {false, nullptr};
  return {true, own->get()};
}

}  // namespace corvanel
