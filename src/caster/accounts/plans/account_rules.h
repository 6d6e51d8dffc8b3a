// What each account's [[account]] table lets it do: which mountpoints, how
// many connections, until when. Pure: the time is given, so a test can set
// it, and the caster's handlers apply the answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "caster/accounts/accounts_file.h"
#include "caster/caster_settings.h"

namespace corvanel {

using SystemClock = std::chrono::system_clock;
// By account name; an account with no table has no entry.
using AccountRules = std::map<std::string, AccountSettings, std::less<>>;

AccountRules accountRules(const std::vector<AccountSettings>& tables);

// The account's table, or null when it has none.
const AccountSettings* rulesFor(const AccountRules& rules, std::string_view user);

enum class AccountStanding { open, expired, disabled };
AccountStanding accountStanding(const AccountSettings* rules, SystemClock::time_point now);
// "expired on 2027-06-30", "disabled": for the lines that close or refuse.
std::string standingText(const AccountSettings& rules, AccountStanding standing);

// "1 connection", "3 connections".
std::string connectionsText(std::size_t count);

// Whether the account's own list lets it on the mountpoint (the
// mountpoint's rovers list is the mountpoint's to say).
bool accountMayUse(const AccountSettings* rules, std::string_view mountpoint);

// The next moment after now at which an account expires; nothing when
// none will.
std::optional<SystemClock::time_point> nextExpiry(const AccountRules& rules,
                                                SystemClock::time_point now);

// "2027-06-30" as the end of that UTC day in seconds since 1970 (the
// first second of the next day); nothing for anything else, 2027-02-30
// included.
std::optional<std::int64_t> endOfUtcDay(int year, int month, int day);
std::optional<std::int64_t> endOfUtcDay(std::string_view date);

// The UTC day of a moment, "2027-06-30".
std::string utcDay(std::int64_t secondsSince1970);

// Why the tables do not fit the files, with the table's line: an account
// the clients file (or the environment) does not have, a mountpoint that
// is not declared. Nothing when they fit.
struct AccountTablesFit {
  const Accounts& accounts;
  const std::string& environmentUser;
  // Declared mountpoints: the sources file's and the relayed ones; empty
  // with neither.
  std::vector<std::string> mountpoints;
};
std::optional<AccountsError> accountTablesProblem(const std::vector<AccountSettings>& tables,
                                                  const AccountTablesFit& fit);

}  // namespace corvanel
