// A nearest-base pool's members and where they are, for the choice, the
// sourcetable and the status page alike.
#pragma once

#include <optional>
#include <vector>

#include "protocol/gnss/geodesy.h"

namespace corvanel {

struct CasterState;
struct Mount;

// The members a pool may serve now: those named that exist, or every other
// mountpoint with a known position for "*".
std::vector<Mount*> poolMembers(const CasterState& state, const Mount& pool);

// Its table's latitude and longitude when set, otherwise its stream's
// latest station message; nothing while neither is known.
std::optional<Ecef> memberPosition(const Mount& member);

}  // namespace corvanel
