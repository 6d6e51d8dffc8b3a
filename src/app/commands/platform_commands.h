// Commands of the operator's platform beside running the caster: on
// Windows `corvanel reload` (sets the reload event) and `corvanel service
// install|uninstall|run` (platform_commands_windows.cpp); none on POSIX,
// where systemd and kill do their work (platform_commands_posix.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvanel {

// Runs the caster with these arguments (those after the program's name),
// as main does; its exit status.
using RunCaster = std::function<int(const std::vector<std::string>&)>;

// The exit status of the platform command arguments name; none when they
// name none, and main runs the caster with them.
std::optional<int> runPlatformCommand(const std::vector<std::string>& arguments,
                                      const RunCaster& runCaster);

}  // namespace corvanel
