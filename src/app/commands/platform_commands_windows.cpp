/*
 * Picks out reload and the service commands by the first argument; other arguments give nullopt,
 * and main starts the caster.
 */
#include <iostream>

#include "app/commands/platform_commands.h"
#include "app/commands/service_windows.h"
#include "app/stop_requests.h"

namespace corvanel {

std::optional<int> runPlatformCommand(const std::vector<std::string>& arguments,
                                      const RunCaster& runCaster) {
  if (arguments.empty()) return std::nullopt;
  // With more arguments after it, reload falls through to nullopt.
  if (arguments[0] == "reload" && arguments.size() == 1) {
    if (std::optional<std::string> why = requestReload()) {
      std::cerr << "corvanel: " << *why << '\n';
      return 1;
    }
    return 0;
  }
  if (arguments[0] == "service") return runServiceCommand(arguments, runCaster);
  return std::nullopt;
}

}  // namespace corvanel
