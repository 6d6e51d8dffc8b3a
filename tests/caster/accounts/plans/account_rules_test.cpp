// What an [[account]] table lets its account do, judged at a given moment.
#include <gtest/gtest.h>

#include <memory>

#include "caster/accounts/plans/account_rules.h"
#include "caster/mounts/admission.h"
#include "caster/mounts/rovers.h"

namespace corvanel {
namespace {

// The system clock counts from 1970-01-01T00:00:00Z, so a plain count of seconds converts to a
// time point without any loss.
SystemClock::time_point at(std::int64_t secondsSince1970) {
  return SystemClock::time_point(std::chrono::seconds(secondsSince1970));
}

// 2027-06-30 ends as 2027-07-01T00:00:00Z begins.
constexpr std::int64_t kJuly1 = 1814400000;

// Sets the date both as text and as a moment, and the two must agree. The date has to be a valid
// one: endOfUtcDay gives nullopt for a bad date, and dereferencing that is undefined.
AccountSettings expiring(std::string_view date) {
  AccountSettings rules;
  rules.name = "member";
  rules.expires = std::string(date);
  rules.expiresAt = *endOfUtcDay(date);
  return rules;
}

// The end of a day is the first second after it, not its last one: 1970-01-01 ends at 86400, not
// 86399.
TEST(AccountRules, DatesEndAtTheEndOfTheirUtcDay) {
  EXPECT_EQ(endOfUtcDay("2027-06-30"), kJuly1);
  EXPECT_EQ(endOfUtcDay("1970-01-01"), 86400);
  // 2028 is a leap year, so February 29 ends exactly one day before March 1 does. The next line
  // checks the same step across a year's end.
  EXPECT_EQ(endOfUtcDay("2028-02-29"), endOfUtcDay("2028-03-01").value() - 86400);
  EXPECT_EQ(endOfUtcDay("2027-12-31"), endOfUtcDay("2028-01-01").value() - 86400);
  // 2027 is no leap year, and neither is 2100, a century not divisible by 400. The other entries
  // have a month or day out of range, a shape other than YYYY-MM-DD, or a day before 1970.
  for (std::string_view bad : {"2027-02-29", "2100-02-29", "2027-13-01", "2027-06-31",
                               "2027-00-10", "2027-06-00", "27-06-30", "2027/06/30",
                               "2027-6-30", "2027-06-30T00:00", "", "1969-12-31"})
    EXPECT_EQ(endOfUtcDay(bad), std::nullopt) << bad;
  // An end belongs to the next day, so the name of the day that ended is found one second earlier.
  EXPECT_EQ(utcDay(kJuly1 - 1), "2027-06-30");
  EXPECT_EQ(utcDay(kJuly1), "2027-07-01");
  EXPECT_EQ(utcDay(0), "1970-01-01");
}

// Expiry is exclusive: open at kJuly1 - 1, expired at kJuly1. A disabled account that has also
// expired is reported as disabled.
TEST(AccountRules, StandingAtAGivenMoment) {
  const AccountSettings june = expiring("2027-06-30");
  AccountSettings disabled;
  disabled.disabled = true;
  AccountSettings disabledAndExpired = june;
  disabledAndExpired.disabled = true;
  const AccountSettings plain;
  struct Case {
    const AccountSettings* rules;
    std::int64_t now;
    AccountStanding standing;
  };
  const Case cases[] = {
      {nullptr, kJuly1 + 1000, AccountStanding::open},  // no table: no expiry
      {&plain, kJuly1 + 1000, AccountStanding::open},
      {&june, kJuly1 - 86400, AccountStanding::open},  // its last day begins
      {&june, kJuly1 - 1, AccountStanding::open},      // its last second
      {&june, kJuly1, AccountStanding::expired},
      {&june, kJuly1 + 86400 * 365, AccountStanding::expired},
      {&disabled, 0, AccountStanding::disabled},
      {&disabledAndExpired, kJuly1 + 1, AccountStanding::disabled},
  };
  for (const Case& c : cases)
    EXPECT_EQ(accountStanding(c.rules, at(c.now)), c.standing) << c.now;
  // The text names the last valid day, although the expiry moment itself already falls on
  // 2027-07-01.
  EXPECT_EQ(standingText(june, AccountStanding::expired), "expired on 2027-06-30");
  EXPECT_EQ(standingText(disabled, AccountStanding::disabled), "disabled");
}

// Only moments strictly after the given one count: asked exactly at the end of 2027-03-31, it
// skips that expiry and gives the end of June.
TEST(AccountRules, TheNextExpiryIsTheEarliestStillAhead) {
  AccountRules rules{{"a", expiring("2027-06-30")},
                       {"b", expiring("2027-03-31")},
                       {"c", expiring("2028-01-01")}};
  // This one would come first of all, so if disabled accounts were counted, the first check below
  // would get the end of January instead of March.
  AccountSettings off = expiring("2027-01-31");
  off.disabled = true;  // already closed: nothing to wait for
  rules["d"] = off;
  EXPECT_EQ(nextExpiry(rules, at(0)), at(*endOfUtcDay("2027-03-31")));
  EXPECT_EQ(nextExpiry(rules, at(*endOfUtcDay("2027-03-31"))), at(kJuly1));
  EXPECT_EQ(nextExpiry(rules, at(*endOfUtcDay("2028-01-01"))), std::nullopt);
  EXPECT_EQ(nextExpiry(AccountRules{}, at(0)), std::nullopt);
}

// An absent list allows every mountpoint, an empty one allows none, and a null table counts as no
// restriction. Names are compared with their case, so "north" is not NORTH.
TEST(AccountRules, MountpointsListedOrEveryOne) {
  AccountSettings listed;
  listed.mountpoints = std::vector<std::string>{"NORTH", "EAST"};
  AccountSettings none;
  none.mountpoints = std::vector<std::string>{};
  const AccountSettings everyOne;
  EXPECT_TRUE(accountMayUse(nullptr, "NORTH"));
  EXPECT_TRUE(accountMayUse(&everyOne, "NORTH"));
  EXPECT_TRUE(accountMayUse(&listed, "EAST"));
  EXPECT_FALSE(accountMayUse(&listed, "SOUTH"));
  EXPECT_FALSE(accountMayUse(&listed, "north"));
  EXPECT_FALSE(accountMayUse(&none, "NORTH"));
}

// The list runs from oldest to newest: ann holds indexes 0, 2 and 4, bob 1 and 3. Even when ann is
// two over a limit of 1, just one rover is named for replacement.
TEST(AccountRules, ALoginAtTheLimitReplacesTheAccountsOldest) {
  // Owns the rovers while the other vector holds bare pointers to them. Growing this vector moves
  // the unique_ptrs, not the rovers, so those pointers stay good.
  std::vector<std::unique_ptr<Rover>> owned;
  std::vector<Rover*> rovers;
  for (const char* user : {"ann", "bob", "ann", "bob", "ann"}) {
    owned.push_back(std::make_unique<Rover>());
    owned.back()->login.user = user;
    rovers.push_back(owned.back().get());
  }
  struct Case {
    std::string user;
    std::size_t limit;
    Rover* replaced;
  };
  const Case cases[] = {
      {"ann", 0, nullptr},           // no limit
      {"ann", 4, nullptr},           // three held, a fourth fits
      {"ann", 3, rovers[0]},         // at it: the oldest of ann's, not bob's
      {"ann", 1, rovers[0]},         // beyond it (a reload lowered it)
      {"bob", 2, rovers[1]},
      {"bob", 3, nullptr},
      {"cat", 1, nullptr},           // none held
  };
  for (const Case& c : cases)
    EXPECT_EQ(accountLimitReplaces(rovers, c.limit, c.user), c.replaced)
        << c.user << " " << c.limit;
}

// A table may name an account from the clients file or the environment's user, here "rover", which
// is not in accounts.
TEST(AccountRules, TablesMustNameAccountsAndDeclaredMountpoints) {
  const Accounts accounts{{"ann", "$y$x"}, {"bob", "$y$x"}};
  const std::string environmentUser = "rover";
  auto table = [](std::string name, std::optional<std::vector<std::string>> mountpoints) {
    AccountSettings rules;
    rules.name = std::move(name);
    // A fixed line number, so that the loop can check that the error carries its table's line.
    rules.line = 7;
    rules.mountpoints = std::move(mountpoints);
    return rules;
  };
  using Names = std::vector<std::string>;
  struct Case {
    AccountSettings table;
    Names declared;
    std::optional<std::string> problem;
  };
  // SOTUH is misspelt on purpose, next to a declared SOUTH. When nothing at all is declared, the
  // message also says where mountpoints are declared.
  const Case cases[] = {
      {table("ann", std::nullopt), {}, std::nullopt},
      {table("rover", Names{"NORTH"}), {"NORTH", "EAST"}, std::nullopt},
      {table("carl", std::nullopt), {"NORTH"},
       "account carl: name: the clients file has no such account"},
      {table("ann", Names{"NORTH", "SOTUH"}), {"NORTH", "SOUTH"},
       "account ann: mountpoints: SOTUH is not declared"},
      {table("ann", Names{"NORTH"}), {},
       "account ann: mountpoints: NORTH is not declared (mountpoints are declared in a "
       "sources file or by relayed [[mountpoint]] tables)"},
  };
  for (const Case& c : cases) {
    std::optional<AccountsError> problem =
        accountTablesProblem({c.table}, AccountTablesFit{accounts, environmentUser, c.declared});
    // Stops the test on a mismatch, because the loop goes on to dereference c.problem whenever a
    // problem was found.
    ASSERT_EQ(problem.has_value(), c.problem.has_value()) << c.table.name;
    if (!problem) continue;
    EXPECT_EQ(problem->line, 7u);
    EXPECT_EQ(problem->reason, *c.problem);
  }
}

}  // namespace
}  // namespace corvanel
