// Rovers onto a mountpoint: admitted within the limits, replacing their
// own account's oldest connection at a limit, refused otherwise; and a
// mountpoint closed whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "caster/console/events.h"

namespace corvanel {

struct CasterState;
struct Mount;
struct Rover;
struct RoverLogin;

// Where a new login of account user goes: below both limits it is
// admitted; at either one it takes the place of its account's oldest
// connection on the same mountpoint (replaced), and is refused when its
// account has none there. A mountpoint limit of 0 is none.
struct Admission {
  bool admitted = false;
  Rover* replaced = nullptr;
};
Admission admission(const std::vector<Rover*>& mountRovers, std::size_t mountLimit,
                    std::size_t allRovers, std::size_t maxClients,
                    const std::string& user);

// The connection a new login of the account replaces to stay within its
// max_connections: its oldest, on any mountpoint; null below the limit or
// without one.
Rover* accountLimitReplaces(const std::vector<Rover*>& allRovers, std::size_t limit,
                            const std::string& user);

// Admits the rover to its mountpoint while there are fewer than
// maxClients, and fewer than the mountpoint's own limit. At a limit it
// replaces the oldest connection of its own account there (a device that
// logs in again is almost always the same device on a new link), and is
// refused when its account has none: a 2.0 rover with a 503, a 1.0 rover by
// the close. An admitted 2.0 rover is answered with an HTTP/1.1 response, a
// 1.0 rover with ICY, then the source's recent bytes. firstBytes is what it
// sent behind its request.
void admitRover(CasterState& state, RoverLogin login, std::string_view firstBytes);

// Drops a mountpoint's source, its waiting sources and its rovers, each
// with the event: a reload took the mountpoint away.
void closeMount(CasterState& state, Mount& mount, const Event& why);

}  // namespace corvanel
