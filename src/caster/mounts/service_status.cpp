#include "caster/mounts/service_status.h"

#include "caster/caster_state.h"

namespace corvanel {
namespace {

// Of the mountpoint, which the source chose, only printable ASCII goes into
// the line, and not too much of it.
constexpr std::size_t kLongestMountpoint = 64;

std::string shownMountpoint(const std::string& mountpoint) {
  std::string shown;
  for (char c : mountpoint) {
    if (c > 0x20 && c < 0x7f) shown += c;
    if (shown.size() == kLongestMountpoint) break;
  }
  return shown;
}

std::size_t roverCount(const CasterState& state) {
  return state.rovers.size();
}

std::string roversText(std::size_t rovers) {
  return std::to_string(rovers) + (rovers == 1 ? " rover" : " rovers");
}

}  // namespace

std::string serviceStatus(const CasterState& state) {
  if (state.declaredMounts()) {
    std::size_t live = 0;
    std::size_t declared = 0;
    // A nearest-base pool has no base of its own to be live.
    for (const auto& mount : state.mounts) {
      if (mount->table.pool()) continue;
      ++declared;
      live += mount->live() ? 1 : 0;
    }
    return std::to_string(live) + " of " + std::to_string(declared) +
           (declared == 1 ? " mountpoint live, " : " mountpoints live, ") +
           roversText(roverCount(state));
  }
  const Mount& mount = *state.mounts.front();
  if (!mount.live()) return "waiting for a source";
  return "source " + shownMountpoint(mount.shownName()) + " live, " +
         roversText(roverCount(state));
}

void reportServiceStatus(CasterState& state) {
  if (!state.statusObserver) return;
  std::string status = serviceStatus(state);
  if (status == state.statusReported) return;
  state.statusReported = status;
  state.statusObserver(status);
}

}  // namespace corvanel
