#include "caster/upstream.h"

#include "caster/caster_state.h"
#include "caster/relays/relays.h"
#include "caster/rovers.h"

namespace corvanel {

void handUpstream(CasterState& state, Rover& rover, const char* data, std::size_t size) {
  NmeaReader& reader = rover.figures.upstream;
  const std::uint64_t before = reader.ggaSentences();
  reader.feed(data, size, Clock::now());
  // A relayed stream's upstream may pick or compute it from the rovers'
  // position.
  Mount& mount = *rover.login.mount;
  if (mount.relay && reader.ggaSentences() != before)
    relayRoverPosition(state, mount, reader.lastGgaSentence());
}

}  // namespace corvanel
