// What a nearest-base pool adds to a mountpoint and to a rover: plain
// records, driven by caster/nearest/ through PoolHooks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/loop/event_loop.h"

namespace corvanel {

struct Mount;

// A pool's rover: the member it is served, and why.
struct PoolServing {
  Mount* member = nullptr;
  std::optional<double> distanceKm;
  // Served without a position of its own: the default or the first live.
  bool byDefault = false;
  // Farther than max_km from every live member: served nothing.
  bool tooFar = false;
  std::uint64_t switches = 0;
  // The member it was served last, kept while it is served none: a member
  // given after one is a switch.
  std::string lastMember;
  // A choice to be made: at the end of its wait for a first position
  // report, or soon after something changed.
  EventLoop::TimerId decision = 0;
};

// A mountpoint's side of the pools: the pool rovers it serves (its whole
// frames are handed to them) and, for a pool, its rovers' switches.
struct PoolFigures {
  std::size_t servedRovers = 0;
  std::uint64_t switches = 0;
  // A member that went down since the caster started: once back, rovers
  // return to it only after return_seconds. One that has streamed since
  // the start is not coming back from anywhere.
  bool wentDown = false;
};

}  // namespace corvanel
