// The mountpoints the caster serves: declared by the sources file, each
// with the operator's table when there is one, or the one unnamed
// mountpoint without a sources file. Built at start and again at a reload,
// which opens, closes and changes them while every other stream goes on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "caster/accounts/accounts_file.h"
#include "caster/caster_settings.h"

namespace corvanel {

struct CasterState;
struct Mount;

// Why the mountpoint tables do not fit the files, naming the table and its
// key: a table for a mountpoint the sources file does not declare, or one
// whose rovers name no account (of the clients file, or the environment's
// user). Tables with no sources file at all are refused too.
std::optional<std::string> mountTablesProblem(
    const std::vector<MountpointSettings>& tables, bool haveSourcesFile,
    const Accounts& sources, const Accounts& accounts,
    const std::string& environmentUser);

// Makes the mountpoints at start: one per declared name, in name order, or
// the one unnamed mountpoint.
void openMounts(CasterState& state, const Accounts& sources,
                const std::vector<MountpointSettings>& tables);

// Brings the mountpoints to a reloaded sources file and tables: an added
// one opens; a removed one drops its base and rovers; a changed password
// drops that base only; a rover its mountpoint no longer allows is
// dropped. Each drop has its line; nothing else is touched.
void changeMounts(CasterState& state, const Accounts& sources,
                  const std::vector<MountpointSettings>& tables);

// The mountpoint a request names; without a sources file, the one there
// is, whatever the name. Null when none is declared by that name.
Mount* findMount(CasterState& state, std::string_view name);

// Once a minute with declared mountpoints: each one's bytes of the minute
// for its hour's history, and in the operator's log a line each.
void sampleMinute(CasterState& state);

// Whether the mountpoint's table lets the account's rovers on it.
bool roverAllowed(const Mount& mount, const std::string& user);

}  // namespace corvanel
