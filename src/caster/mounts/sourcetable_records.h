// The sourcetable's records: one per mountpoint with a stream, or with an
// upstream that gives one on demand, in name order.
#pragma once

#include <string>

namespace corvanel {

struct CasterState;

// For account, the mountpoints it may use (none while it is expired or
// disabled); for nobody (null), every one, or none when the operator keeps
// the table for logins (sourcetable_public = false).
std::string sourcetableRecords(const CasterState& state, const std::string* account = nullptr);

}  // namespace corvanel
