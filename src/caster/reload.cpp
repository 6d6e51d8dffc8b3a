#include "caster/reload.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "caster/accounts/accounts_platform.h"
#include "caster/caster_state.h"
#include "caster/relay.h"

namespace corvanel {
namespace {

// Why a rover's account no longer lets it in; nothing when it still does.
// The environment's account is not the file's to change.
const char* lostAccess(const Accounts& accounts, const RoverAccount& account) {
  if (!account.fromFile) return nullptr;
  auto found = accounts.find(account.user);
  if (found == accounts.end()) return "removed";
  if (found->second != account.hash) return "changed";
  return nullptr;
}

// Walks the logged-in rovers, and drops those whose account was removed or
// changed once the walk is done (a drop changes what is walked).
void dropRoversWithoutAccess(CasterState& state) {
  std::vector<std::pair<Rover*, std::string>> dropping;
  for (const auto& rover : state.rovers) {
    const RoverAccount& account = rover->login.account;
    if (const char* why = lostAccess(state.accounts.byUser, account))
      dropping.emplace_back(rover.get(), "clients account " + account.user + " " +
                                             why + " in the clients file, closed\n");
  }
  for (auto& [rover, line] : dropping) dropRover(state, *rover, line);
}

}  // namespace

void reloadRequested(CasterState& state) {
  const std::string& path = state.settings.clientsFile;
  if (path.empty()) {
    state.console.logLine("reload: no accounts file, nothing to reload\n");
    return;
  }
  AccountsLoad load = loadAccountsFile(path);
  if (load.error) {
    *state.accounts.errors << "corvanel: " << *load.error << std::endl;
    state.console.logLine("clients file not reloaded, the accounts stay as they were: " +
                          *load.error + "\n");
    return;
  }
  state.accounts.byUser = std::move(load.accounts);
  state.accounts.verified.keepOnly(state.accounts.byUser);
  state.console.logLine("clients file reloaded, " +
                        std::to_string(state.accounts.byUser.size()) +
                        " accounts\n");
  dropRoversWithoutAccess(state);
}

}  // namespace corvanel
