/*
 * Names no platform command, so main runs the caster itself.
 */
#include "app/commands/platform_commands.h"

namespace corvanel {

std::optional<int> runPlatformCommand(const std::vector<std::string>&, const RunCaster&) {
  return std::nullopt;
}

}  // namespace corvanel
