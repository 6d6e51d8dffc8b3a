/*
 * Carries out a reload in two stages: readAll gathers the files and tables into a Reloaded and
 * checks them against each other, and only when that succeeds does reloadRequested put them into
 * the caster's state. The TLS certificate stands apart: it is loaded and swapped first, so it may
 * be renewed even when the rest is refused. The new accounts go in before the rovers are checked
 * against them, then the relays change, then the mountpoints of the sources file, and last the
 * account rules.
 */
#include "caster/reload.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "caster/account_watch.h"
#include "caster/accounts/accounts_platform.h"
#include "caster/caster_state.h"
#include "caster/mounts/mounts.h"
#include "caster/mounts/fanout.h"
#include "caster/relays/relays.h"

namespace corvanel {
namespace {

// Why a rover's account no longer lets it in; nothing when it still does.
// The environment's account is not the file's to change.
const char* lostAccess(const Accounts& accounts, const RoverAccount& account) {
  if (!account.fromFile) return nullptr;
  // The word returned ends up both in the drop's reason, as in "account_removed", and in the
  // logged line, so changing it changes both.
  auto found = accounts.find(account.user);
  if (found == accounts.end()) return "removed";
  // The stored hashes are compared, not passwords: any difference in the hash counts as a change.
  if (found->second != account.hash) return "changed";
  return nullptr;
}

// Walks the logged-in rovers, and drops those whose account was removed or
// changed once the walk is done (a drop changes what is walked).
void dropRoversWithoutAccess(CasterState& state) {
  // The rover is borrowed from state.rovers, which keeps owning it. Reason and line are built
  // during the walk, so the drop loop no longer reads the account.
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
  for (const Dropping& drop : dropping)
    dropRover(state, *drop.rover, drop.reason, lineEvent(EventKind::roverGone, drop.line));
}

// Everything a reload reads, read in full before any of it is used.
struct Reloaded {
  Accounts accounts;
  Accounts sources;
  std::vector<MountpointSettings> tables;
  RelayTables relays;
  std::vector<AccountSettings> accountTables;
};

// Returns nothing on success and otherwise the text of the first problem. After a problem the
// target may be half filled, so the caller must throw it away. The state is const here: reading
// changes nothing that is being served.
std::optional<std::string> readAll(const CasterState& state, Reloaded& into) {
  const CasterSettings& settings = state.settings;
  // Without a clients file the accounts stay empty here; reloadRequested makes the same test
  // before it replaces the live ones, so they are not wiped.
  if (!settings.clientsFile.empty()) {
    AccountsLoad load = loadAccountsFile(settings.clientsFile);
    if (load.error) return load.error;
    into.accounts = std::move(load.accounts);
  }
  if (!settings.sourcesFile.empty()) {
    AccountsLoad load = loadSourcesFile(settings.sourcesFile);
    if (load.error) return load.error;
    into.sources = std::move(load.accounts);
  }
  // The tables in the settings stand unless a reader is set, whose result replaces them whole.
  into.tables = settings.mountpoints;
  if (state.readTables) {
    std::string why;
    std::optional<std::vector<MountpointSettings>> tables = state.readTables(why);
    if (!tables) return why;
    into.tables = std::move(*tables);
  }
  // Has to come after both files and the tables are read, as it checks each against the others.
  if (std::optional<std::string> problem =
          mountTablesProblem(into.tables, !settings.sourcesFile.empty(), into.sources,
                             into.accounts, settings.clientUser))
    return problem;
  into.accountTables = settings.accounts;
  if (state.readAccountTables) {
    std::string why;
    std::optional<std::vector<AccountSettings>> tables = state.readAccountTables(why);
    if (!tables) return why;
    into.accountTables = std::move(*tables);
  }
  // Checked against the accounts, sources and mountpoint tables just read, not the live ones,
  // since those are what the rules will apply to.
  if (std::optional<std::string> misfit = accountTablesMisfit(
          settings, into.accountTables, into.accounts, into.sources, into.tables))
    return misfit;
  // The relays' password files too: a changed upstream password needs no
  // restart.
  if (!state.declaredMounts()) return std::nullopt;
  // Comes last, so password files are read only for tables that passed the checks. Without
  // declared mountpoints the relays stay empty, and the same test keeps reloadRequested from
  // applying them.
  return readRelayTables(into.tables, into.relays);
}

// A renewed certificate (certbot's deploy hook sends the signal) serves
// the next connections; those made with the old one keep it. A pair that
// does not load leaves the old one in place.
void reloadTls(CasterState& state) {
  TlsLoad load = loadTlsContext(state.settings.tlsCertificate, state.settings.tlsKey);
  if (!load.context) {
    // Under the journal the console's line, a warning, is the one copy.
    if (!state.settings.logToJournal)
      *state.accounts.errors << "corvanel: " << load.error << std::endl;
    state.console.report(lineEvent(
        EventKind::notReloaded, "TLS certificate not reloaded, the old one stays: " + load.error +
                                    "\n"));
    return;
  }
  // Reached only with a context that loaded, so state.tls is never replaced by an empty one.
  state.tls = std::move(load.context);
  state.console.report(lineEvent(EventKind::reloaded, "TLS certificate reloaded\n"));
}

// "1 account", "2 accounts".
std::string counted(std::size_t count, const std::string& what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// A changed port or limit would otherwise look applied when it is not.
void warnOfRestartOnlyChanges(CasterState& state) {
  if (!state.restartOnlyChanges) return;
  const std::vector<std::string> keys = state.restartOnlyChanges();
  if (keys.empty()) return;
  std::string named;
  // The separator goes before each key but the first: keys "a" and "b" give "reload: a, b were
  // changed; only a restart applies them".
  for (const std::string& key : keys) named += (named.empty() ? "" : ", ") + key;
  const std::string line = "reload: " + named + (keys.size() == 1 ? " was" : " were") +
                           " changed; only a restart applies " +
                           (keys.size() == 1 ? "it" : "them") + "\n";
  state.console.report(lineEvent(EventKind::notReloaded, line));
  state.observed.note(lineEvent(EventKind::notReloaded, line));
}

}  // namespace

void reloadRequested(CasterState& state) {
  const CasterSettings& settings = state.settings;
  // Comes before the early returns below, so the operator hears of these changes even when the
  // reload fails or has nothing to read.
  warnOfRestartOnlyChanges(state);
  if (state.tls) reloadTls(state);
  if (settings.clientsFile.empty() && settings.sourcesFile.empty() && !state.relaying) {
    // With TLS on, reloadTls has already reported its outcome, and "nothing to reload" would
    // contradict it.
    if (!state.tls)
      state.console.report(
          lineEvent(EventKind::reloaded, "reload: no accounts file, nothing to reload\n"));
    return;
  }
  Reloaded reloaded;
  if (std::optional<std::string> error = readAll(state, reloaded)) {
    if (!state.settings.logToJournal)
      *state.accounts.errors << "corvanel: " << *error << std::endl;
    // Names the clients file alone when there is neither a sources file nor a relay, as no
    // mountpoints were at stake then.
    const char* what = settings.sourcesFile.empty() && !state.relaying
                           ? "clients file not reloaded, the accounts stay as they were: "
                           : "not reloaded, the accounts and mountpoints stay as they "
                             "were: ";
    const std::string line = what + *error + "\n";
    state.console.report(lineEvent(EventKind::notReloaded, line));
    state.observed.note(lineEvent(EventKind::notReloaded, line));
    return;
  }
  if (!settings.clientsFile.empty()) {
    state.accounts.byUser = std::move(reloaded.accounts);
    // Needs the new accounts in place, as they decide which verified entries are kept.
    state.accounts.verified.keepOnly(state.accounts.byUser);
    const std::string line =
        "clients file reloaded, " + counted(state.accounts.byUser.size(), "account") + "\n";
    state.console.report(lineEvent(EventKind::reloaded, line));
    state.observed.note(lineEvent(EventKind::reloaded, line));
    // Must follow the swap above: lostAccess compares each rover's login with
    // state.accounts.byUser, and against the old accounts it would find nothing changed.
    dropRoversWithoutAccess(state);
  }
  // The links and password files were made ready by readAll, so they are moved in here and not
  // read again.
  if (state.declaredMounts()) changeRelays(state, std::move(reloaded.relays));
  if (settings.sourcesFile.empty() && state.relaying) {
    std::size_t relayed = 0;
    // Counted after changeRelays, so the line gives the number of relays now in place. With a
    // sources file this line is skipped and the one below reports all mountpoints instead.
    for (const auto& mount : state.mounts) relayed += mount->relay ? 1 : 0;
    const std::string line =
        "mountpoint tables reloaded, " + counted(relayed, "relayed mountpoint") + "\n";
    state.console.report(lineEvent(EventKind::reloaded, line));
    state.observed.note(lineEvent(EventKind::reloaded, line));
  }
  if (!settings.sourcesFile.empty()) {
    // Runs before the line is built, since the count is taken from state.mounts as changed.
    changeMounts(state, reloaded.sources, reloaded.tables);
    const std::string line =
        "sources file reloaded, " + counted(state.mounts.size(), "mountpoint") + "\n";
    state.console.report(lineEvent(EventKind::reloaded, line));
    state.observed.note(lineEvent(EventKind::reloaded, line));
  }
  // The rules are replaced before they are applied, and the expiry watch comes last so that it
  // starts from the new rules. This runs whichever of the files is configured.
  state.accounts.rules = accountRules(reloaded.accountTables);
  applyAccountRules(state);
  watchAccountExpiry(state);
}

}  // namespace corvanel
