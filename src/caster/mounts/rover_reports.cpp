#include "caster/mounts/rover_reports.h"

#include "caster/caster_state.h"
#include "caster/mounts/rovers.h"

namespace corvanel {

void takeReports(CasterState& state, Rover& rover, const char* data, std::size_t size) {
  NmeaReader& reader = rover.figures.reports;
  const std::uint64_t before = reader.ggaSentences();
  reader.feed(data, size, Clock::now());
  // A relayed stream's upstream may pick or compute it from the rovers'
  // position.
  Mount& mount = *rover.login.mount;
  if (mount.relay && reader.ggaSentences() != before)
    state.relayHooks.roverPosition(state, mount, reader.lastGgaSentence());
  if (mount.table.pool() && reader.ggaSentences() != before) {
    // A relayed base may be computed for the rover's position upstream.
    Mount* member = rover.pool.member;
    if (member && member->relay)
      state.relayHooks.roverPosition(state, *member, reader.lastGgaSentence());
    state.poolHooks.roverPosition(state, rover);
  }
}

}  // namespace corvanel
