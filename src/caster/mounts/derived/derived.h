// Derived mountpoints: a mountpoint whose stream is made, as it arrives,
// from another one's (a base's or a relay's), rewritten by its table's
// rules once for all of its rovers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "caster/accounts/accounts_file.h"
#include "caster/caster_settings.h"
#include "caster/console/events.h"

namespace corvanel {

struct CasterState;
struct Mount;

// Why a derived table cannot stand, if it cannot: it must be made from a
// base's or a relayed mountpoint, and be neither itself.
std::optional<std::string> derivedTableProblem(const MountpointSettings& table,
                                               const std::vector<MountpointSettings>& tables,
                                               const Accounts& sources);

// Gives each derived mountpoint its rewriter and links it to the one it is
// made from, once the set is opened, and again after a reload (which may
// have brought that one back).
void linkDerivedMounts(CasterState& state);

// The mountpoint is going: those made from it have no stream any more,
// and their rovers are closed with why.
void unlinkDerivedMounts(CasterState& state, Mount& from, const Event& why);

// Bytes from's stream carried: each mountpoint made from it rewrites them
// and hands what it makes to its rovers.
void feedDerived(CasterState& state, Mount& from, const char* bytes, std::size_t size);

}  // namespace corvanel
