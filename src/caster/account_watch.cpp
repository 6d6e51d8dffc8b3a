/*
 * Checks that the account tables fit the accounts and mountpoints, and holds connected rovers to
 * their rules. applyAccountRules is one sweep that closes the rovers the rules no longer permit;
 * watchAccountExpiry sets a timer whose callback makes that sweep and sets the next timer. Both
 * work from state.accounts.rules, so new rules must be in place before either is called.
 */
#include "caster/account_watch.h"

#include <algorithm>
#include <map>

#include "caster/accounts/plans/account_rules.h"
#include "caster/caster_state.h"
#include "caster/mounts/fanout.h"

namespace corvanel {
namespace {

// An account that expires months away is looked at again within the
// hour: the loop's clock and the wall clock may drift apart (a suspended
// laptop, a stepped clock), and the wall clock is the one that counts.
constexpr auto kLongestExpiryWait = std::chrono::hours(1);

}  // namespace

// Source accounts come first, then relayed tables; a table that is not relayed adds nothing, and a
// name found in both places is listed twice.
std::vector<std::string> declaredMountNames(const Accounts& sources,
                                            const std::vector<MountpointSettings>& tables) {
  std::vector<std::string> names;
  for (const auto& [name, hash] : sources) names.push_back(name);
  for (const MountpointSettings& table : tables)
    if (table.relayed()) names.push_back(table.name);
  return names;
}

std::string accountTablesLine(const CasterSettings& settings, const AccountsError& problem) {
  const std::string path = settings.configFile.empty() ? "[[account]]" : settings.configFile;
  return describeAccountsError(path, problem);
}

std::optional<std::string> accountTablesMisfit(const CasterSettings& settings,
                                               const std::vector<AccountSettings>& tables,
                                               const Accounts& accounts,
                                               const Accounts& sources,
                                               const std::vector<MountpointSettings>& mounts) {
  std::optional<AccountsError> problem = accountTablesProblem(
      tables, AccountTablesFit{accounts, settings.clientUser, declaredMountNames(sources, mounts)});
  if (!problem) return std::nullopt;
  return accountTablesLine(settings, *problem);
}

// Decides first and closes last: both loops only fill dropping, so whatever dropRover does to
// state.rovers cannot upset them. The first picks rovers whose account is disabled, expired or
// barred from their mountpoint, and the second trims accounts above their limit. Rovers without
// rules are left alone.
void applyAccountRules(CasterState& state) {
  struct Dropping {
    Rover* rover;
    std::string reason, line;
  };
  std::vector<Dropping> dropping;
  const SystemClock::time_point now = state.accounts.now();
  // Oldest first, so the newest connections are the ones within a limit.
  std::map<std::string, std::size_t, std::less<>> connections;
  std::map<std::string, std::size_t, std::less<>> over;
  for (const auto& rover : state.rovers) {
    const std::string& user = rover->login.user;
    const AccountSettings* rules = rulesFor(state.accounts.rules, user);
    if (!rules) continue;
    const std::string account = "clients account " + printableText(user);
    AccountStanding standing = accountStanding(rules, now);
    if (standing != AccountStanding::open) {
      const bool disabled = standing == AccountStanding::disabled;
      dropping.push_back({rover.get(), disabled ? "account_disabled" : "account_expired",
                          account + " " + standingText(*rules, standing) + ", closed\n"});
    } else if (!accountMayUse(rules, rover->login.mount->name)) {
      dropping.push_back({rover.get(), "not_allowed",
                          account + " no longer allowed on mountpoint " +
                              rover->login.mount->name + ", closed\n"});
    } else if (rules->maxConnections != 0) {
      // Only rovers that passed the checks above count, so one being closed for its mountpoint
      // uses up none of the limit. A maxConnections of 0 means no limit.
      ++connections[user];
    }
  }
  // Beyond the limit: the oldest of the account's go.
  for (const auto& rover : state.rovers) {
    const std::string& user = rover->login.user;
    auto counted = connections.find(user);
    if (counted == connections.end()) continue;
    const AccountSettings* rules = rulesFor(state.accounts.rules, user);
    // A rover the first loop chose was not counted, and must not be closed twice.
    if (std::any_of(dropping.begin(), dropping.end(),
                    [&rover](const Dropping& d) { return d.rover == rover.get(); }))
      continue;
    std::size_t& dropped = over[user];
    // With a limit of 2 and 5 counted, the three oldest go; then 5 - 3 = 2 and the two newest
    // stay.
    if (counted->second - dropped <= rules->maxConnections) continue;
    ++dropped;
    dropping.push_back({rover.get(), "account_limit",
                        "clients account " + printableText(user) + " over its limit of " +
                            connectionsText(rules->maxConnections) + ", its oldest closed\n"});
  }
  for (const Dropping& drop : dropping)
    dropRover(state, *drop.rover, drop.reason, lineEvent(EventKind::roverGone, drop.line));
}

// Replaces the timer already set, so at most one is pending. With no expiry ahead none is set, and
// nothing here sets one later: it has to be called again when the rules change.
void watchAccountExpiry(CasterState& state) {
  if (state.accounts.expiryTimer != 0) state.loop.cancelTimer(state.accounts.expiryTimer);
  state.accounts.expiryTimer = 0;
  const SystemClock::time_point now = state.accounts.now();
  std::optional<SystemClock::time_point> next = nextExpiry(state.accounts.rules, now);
  if (!next) return;
  const auto wait =
      std::min<std::chrono::nanoseconds>(*next - now, kLongestExpiryWait);
  // For an expiry 90 minutes ahead this fires after 60 and then sets another for the remaining 30.
  // The callback holds state by reference, so state must outlive the timer.
  state.accounts.expiryTimer = state.loop.addTimer(Clock::now() + wait, [&state] {
    // This timer has fired; clearing its id first keeps watchAccountExpiry from cancelling it.
    state.accounts.expiryTimer = 0;
    applyAccountRules(state);
    watchAccountExpiry(state);
  });
}

}  // namespace corvanel
