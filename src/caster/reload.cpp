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
  struct Dropping {
    Rover* rover;
    std::string reason, line;
  };
  std::vector<Dropping> dropping;
  for (const auto& rover : state.rovers) {
    const RoverAccount& account = rover->login.account;
    if (const char* why = lostAccess(state.accounts.byUser, account))
      dropping.push_back({rover.get(), std::string("account_") + why,
                          "clients account " + account.user + " " + why +
                              " in the clients file, closed\n"});
  }
  for (const Dropping& drop : dropping) dropRover(state, *drop.rover, drop.reason, drop.line);
}

// A renewed certificate (certbot's deploy hook sends the signal) serves
// the next connections; those made with the old one keep it. A pair that
// does not load leaves the old one in place.
void reloadTls(CasterState& state) {
  TlsLoad load = loadTlsContext(state.settings.tlsCertificate, state.settings.tlsKey);
  if (!load.context) {
    *state.accounts.errors << "corvanel: " << load.error << std::endl;
    state.console.logLine("TLS certificate not reloaded, the old one stays: " + load.error +
                          "\n");
    return;
  }
  state.tls = std::move(load.context);
  state.console.logLine("TLS certificate reloaded\n");
}

}  // namespace

void reloadRequested(CasterState& state) {
  if (state.tls) reloadTls(state);
  const std::string& path = state.settings.clientsFile;
  if (path.empty()) {
    if (!state.tls) state.console.logLine("reload: no accounts file, nothing to reload\n");
    return;
  }
  AccountsLoad load = loadAccountsFile(path);
  if (load.error) {
    *state.accounts.errors << "corvanel: " << *load.error << std::endl;
    const std::string line =
        "clients file not reloaded, the accounts stay as they were: " + *load.error;
    state.console.logLine(line + "\n");
    state.observed.note(line);
    return;
  }
  state.accounts.byUser = std::move(load.accounts);
  state.accounts.verified.keepOnly(state.accounts.byUser);
  const std::string line = "clients file reloaded, " +
                           std::to_string(state.accounts.byUser.size()) + " accounts";
  state.console.logLine(line + "\n");
  state.observed.note(line);
  dropRoversWithoutAccess(state);
}

}  // namespace corvanel
