// Which base of a nearest-base pool a rover is served: the nearest live one
// it may use, kept until another is nearer by more than the hysteresis, left
// at once when it goes down. Pure: the caller gives the members as they
// stand and the time, and applies the answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "protocol/gnss/geodesy.h"

namespace corvanel {

// What a pool's table fixes for the choice.
struct NearestRules {
  // Served to a rover that sent no position within the wait; empty: the
  // first live member.
  std::string defaultMember;
  double ggaWaitSeconds = 5;
  // A rover moves only to a member nearer than its current one by more.
  double switchKm = 5;
  // A member that came back is moved to only once it has streamed this long.
  double returnSeconds = 60;
  // Farther than this from every usable member: served nothing. 0: no limit.
  double maxKm = 0;
};

// One member as it stands now.
struct PoolMember {
  std::string name;
  // Streaming, and not silent past the caster's quiet limit.
  bool live = false;
  // How long it has streamed since it last came.
  double streamedSeconds = 0;
  // Its table's latitude and longitude, or its stream's station message.
  std::optional<Ecef> position;
  // The rover's account may read it.
  bool allowed = true;
};

// The rover as it stands now.
struct PoolRover {
  // From its latest position report.
  std::optional<Ecef> position;
  double secondsSinceLogin = 0;
  // The member it is served now, by its index in the members.
  std::optional<std::size_t> current;
};

struct NearestChoice {
  enum class Kind {
    waitForPosition,  // still within the wait for a first position report
    serve,            // serve member (maybe the current one)
    tooFar,           // every usable member farther than max_km: distanceKm
    none,             // no usable member is live
  };
  Kind kind = Kind::none;
  std::size_t member = 0;
  // From the rover to the member served (or the nearest, for tooFar); unset
  // without a position on both sides.
  std::optional<double> distanceKm;
  // Served by default, the rover having sent no position.
  bool byDefault = false;
};

NearestChoice chooseMember(const std::vector<PoolMember>& members, const PoolRover& rover,
                           const NearestRules& rules);

// The pool's position for its sourcetable line: the mean of its members'
// known positions; nothing when none is known.
std::optional<Geodetic> poolPosition(const std::vector<std::optional<Ecef>>& positions);

}  // namespace corvanel
