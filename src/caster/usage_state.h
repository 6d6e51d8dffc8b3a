// Each account's usage kept across restarts in state_dir: read at start,
// written on a worker of its own at most once a minute when it changed,
// and at the stop.
#pragma once

#include <optional>
#include <ostream>

namespace corvanel {

struct CasterState;

// Reads the state file when state_dir is set. A file that cannot be used
// is said in one line and the usage starts afresh; the exit status when
// state_dir is no folder.
std::optional<int> openUsage(CasterState& state, std::ostream& errors);

// Bills the rovers once a minute and writes the file when it changed.
void startUsage(CasterState& state);

// Bills the rovers and writes the file a last time, waiting for it a few
// seconds at most.
void stopUsage(CasterState& state);

}  // namespace corvanel
