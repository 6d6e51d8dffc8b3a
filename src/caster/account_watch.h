// The [[account]] tables applied to the rovers already logged in: when the
// tables are reloaded, and at the moment an account expires.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "caster/accounts/accounts_file.h"
#include "caster/caster_settings.h"

namespace corvanel {

struct CasterState;

// The names the caster declares: the sources file's and the relayed
// tables', which an account's mountpoints list may name.
std::vector<std::string> declaredMountNames(const Accounts& sources,
                                            const std::vector<MountpointSettings>& tables);

// "PATH, line N: account NAME: ..." for a table that does not fit the files.
std::string accountTablesLine(const CasterSettings& settings, const AccountsError& problem);

// Why reloaded tables do not fit the reloaded files, as a line; nothing
// when they do.
std::optional<std::string> accountTablesMisfit(const CasterSettings& settings,
                                               const std::vector<AccountSettings>& tables,
                                               const Accounts& accounts,
                                               const Accounts& sources,
                                               const std::vector<MountpointSettings>& mounts);

// Closes, each with its line, the rovers whose account the tables now
// refuse: disabled or expired, no longer allowed on their mountpoint, or
// beyond its max_connections (the oldest go first); the others stream on.
void applyAccountRules(CasterState& state);

// Sets the timer for the next account to expire, in place of any before.
void watchAccountExpiry(CasterState& state);

}  // namespace corvanel
