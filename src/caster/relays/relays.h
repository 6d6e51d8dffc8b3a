// Relayed mountpoints: each pulls its stream from another caster's
// mountpoint as that caster's rover, and serves it like a base's. The
// upstream is connected on demand (or always), its failures are named
// once and retried with a growing delay, and rovers stay through them.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "caster/caster_settings.h"
#include "caster/mounts/mount.h"
#include "caster/mounts/rovers.h"

namespace corvanel {

struct CasterState;
struct Mount;

// Reads each relayed mountpoint's password file and makes its link; the
// exit status when one cannot be used (a line on errors names it).
std::optional<int> openRelays(CasterState& state, std::ostream& errors);

// Watches the resolver and connects the upstreams that are always on.
void startRelays(CasterState& state);

// Closes every upstream and every rover still waiting for one.
void closeRelays(CasterState& state);

// The relayed mountpoints' tables as a reload reads them, each with its
// link made and its password file read: made in full before any is used,
// so a file that cannot be read changes nothing.
struct RelayTables {
  std::vector<MountpointSettings> tables;
  std::vector<std::unique_ptr<RelayLink, RelayLinkDelete>> links;
};
std::optional<std::string> readRelayTables(const std::vector<MountpointSettings>& tables,
                                           RelayTables& into);

// Brings the relayed mountpoints to the reloaded tables: one whose upstream,
// credentials or password changed reconnects with them, a table added
// opens its mountpoint, one removed closes it with its rovers; the others
// stream on. Each change has its line.
void changeRelays(CasterState& state, RelayTables reloaded);

// A rover whose login passed on a relayed mountpoint with no stream yet:
// it waits for the stream until deadline, and the upstream is connected
// if it was not.
void parkRover(CasterState& state, Mount& mount, RoverLogin login, std::string firstBytes,
               Clock::time_point deadline);

// A rover came or went: an on-demand upstream closes once none has been
// there for a while.
void relayRoversChanged(CasterState& state, Mount& mount);

// A rover of a relayed mountpoint sent a position report.
void relayRoverPosition(CasterState& state, Mount& mount, std::string_view sentence);

}  // namespace corvanel
