// The sourcetable's records: one per mountpoint with a stream, or with an
// upstream that gives one on demand, in name order.
#pragma once

#include <string>

namespace corvanel {

struct CasterState;

std::string sourcetableRecords(const CasterState& state);

}  // namespace corvanel
