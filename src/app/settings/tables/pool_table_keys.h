// The keys of a nearest-base pool's [[mountpoint]] table: its members, the
// default, and the rules of the choice.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/settings/config_file.h"
#include "app/settings/tables/mountpoint_table_key.h"

namespace corvanel {

std::vector<TableKey> poolTableKeys();

// What is wrong with a table whose every key was good on its own: a pool's
// key without nearest, a pool that is also relayed, a default that is no
// member. which starts the line ("mountpoint NAME: ").
std::optional<FileProblem> poolTableProblem(const toml::table& table,
                                            const MountpointSettings& mountpoint,
                                            const std::string& which);

}  // namespace corvanel
