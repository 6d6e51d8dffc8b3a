// `corvanel service install|uninstall|run`: the caster as a Windows
// service. install registers it with the Service Control Manager
// (automatic start, restarted on failure), run is what the SCM starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/commands/platform_commands.h"

namespace corvanel {

// arguments[0] is "service"; the exit status.
int runServiceCommand(const std::vector<std::string>& arguments, const RunCaster& runCaster);

}  // namespace corvanel
