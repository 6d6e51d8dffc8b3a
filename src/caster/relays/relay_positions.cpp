// Position reports to the upstream: a fixed point's GGA sentence every
// 10 s, or the latest one a rover sent, at most every 5 s.
#include <ctime>

#include "caster/caster_state.h"
#include "caster/relays/relay_link.h"
#include "caster/relays/relay_connection.h"
#include "caster/relays/relays.h"
#include "protocol/gnss/nmea.h"

namespace corvanel {
namespace {

// A fixed position is reported this often; a rover's at most this often.
constexpr std::chrono::seconds kFixedPositionInterval(10);
constexpr std::chrono::seconds kRoverPositionInterval(5);

// Sends and then schedules itself again, so one call per connection keeps the reports going.
void sendPosition(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  if (!link.position) return;
  const auto& [latitude, longitude, height] = *link.position;
  // The remainder is the seconds since midnight UTC: 90000 gives 3600, one o'clock.
  sendUpstream(state, mount,
               ggaSentenceFor(latitude, longitude, height,
                              static_cast<long>(std::time(nullptr) % 86400)));
  Mount* at = &mount;
  link.positionTimer =
      state.loop.addTimer(Clock::now() + kFixedPositionInterval, [&state, at] {
        at->relay->positionTimer = 0;
        sendPosition(state, *at);
      });
}

void sendRoverPosition(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  if (link.roverGgaSent || link.phase != RelayLink::Phase::streaming) return;
  const Clock::time_point now = Clock::now();
  // Too soon, so one timer is set for the end of the interval. With a report sent at 0, one
  // arriving at 2 s sets it for 5 s; another at 4 s only replaces roverGga, and that newest one
  // goes out at 5.
  if (now - link.ggaSentAt < kRoverPositionInterval) {
    if (link.positionTimer) return;
    Mount* at = &mount;
    link.positionTimer =
        state.loop.addTimer(link.ggaSentAt + kRoverPositionInterval, [&state, at] {
          at->relay->positionTimer = 0;
          sendRoverPosition(state, *at);
        });
    return;
  }
  link.roverGgaSent = true;
  link.ggaSentAt = now;
  sendUpstream(state, mount, link.roverGga + "\r\n");
}

}  // namespace

void startPositionReports(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  if (link.position) return sendPosition(state, mount);
  if (link.roverGga.empty()) return;
  link.roverGgaSent = false;
  // Makes the last report look long past, so a new connection hears the position at once rather
  // than after the interval.
  link.ggaSentAt = Clock::time_point();
  sendRoverPosition(state, mount);
}

void relayRoverPosition(CasterState& state, Mount& mount, std::string_view sentence) {
  RelayLink& link = *mount.relay;
  // A configured position takes precedence over what rovers send.
  if (link.position) return;
  // Kept even while the upstream is down; startPositionReports sends it when the stream starts.
  link.roverGga = std::string(sentence);
  link.roverGgaSent = false;
  sendRoverPosition(state, mount);
}

}  // namespace corvanel
