// The config file's [[mountpoint]] tables: one for each mountpoint an
// operator describes, checked key by key as the file is read. Whether the
// mountpoint and its rovers exist is for the caster to say, which reads the
// sources and accounts files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/settings/config_file.h"
#include "app/settings/config_toml.h"
#include "caster/caster_settings.h"

namespace corvanel {

constexpr std::string_view kMountpointTableKey = "mountpoint";

// Adds each table of node (the value of the file's "mountpoint" key) to
// mountpoints, or one to problems for each thing wrong with it.
void readMountpointTables(const toml::node& node,
                          std::vector<MountpointSettings>& mountpoints,
                          std::vector<FileProblem>& problems);

}  // namespace corvanel
