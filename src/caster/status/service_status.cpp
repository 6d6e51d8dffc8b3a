#include "caster/status/service_status.h"

#include "caster/caster_state.h"

namespace corvanel {
namespace {

// Of the mountpoint, which the source chose, only printable ASCII goes into
// the line, and not too much of it.
constexpr std::size_t kLongestMountpoint = 64;

std::string shownMountpoint(const std::string& mountpoint) {
  std::string shown;
  for (char c : mountpoint) {
    // Bytes from 0x80 up fail this test whether char is signed or not, and so does a space.
    if (c > 0x20 && c < 0x7f) shown += c;
    // Only kept characters count towards the limit; skipped ones use none of it.
    if (shown.size() == kLongestMountpoint) break;
  }
  return shown;
}

std::size_t roverCount(const CasterState& state) {
  return state.rovers.size();
}

}  // namespace

std::string serviceStatus(const CasterState& state) {
  if (state.peers.sclientM == kInvalidSocket) return "waiting for a source";
  std::size_t rovers = roverCount(state);
  return "source " + shownMountpoint(state.source.mountpoint) + " live, " +
         std::to_string(rovers) + (rovers == 1 ? " rover" : " rovers");
}

void reportServiceStatus(CasterState& state) {
  if (!state.statusObserver) return;
  std::string status = serviceStatus(state);
  if (status == state.statusReported) return;
  // Stored before the call, so an observer that causes another report of the same line is not
  // called again.
  state.statusReported = status;
  state.statusObserver(status);
}

}  // namespace corvanel
