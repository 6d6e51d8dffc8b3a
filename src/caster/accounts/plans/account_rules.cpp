/*
 * Turns the parsed account tables into a map by name and answers questions from it: whether an
 * account is open at a given moment, which mountpoints it admits, when the next one lapses. A null
 * table pointer stands for an account without a table, and the checks that take one treat it as
 * unrestricted. Dates pass through a pair of day-count conversions, so an expiry is a plain count
 * of seconds compared with the time the caller gives.
 */
#include "caster/accounts/plans/account_rules.h"

#include <algorithm>
#include <cstdio>

namespace corvanel {
namespace {

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // therefore belong to the year before.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March, 31
  // for April, 61 for May.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01 the era is 4 (584388 days)
  // and dayOfEra 135080, which add up to 719468, so the result is 0.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

AccountRules accountRules(const std::vector<AccountSettings>& tables) {
  AccountRules rules;
  // emplace leaves an existing entry alone, so of two tables with the same name the first counts.
  for (const AccountSettings& table : tables) rules.emplace(table.name, table);
  return rules;
}

// The pointer leads into the map, so it must not outlive the entry.
const AccountSettings* rulesFor(const AccountRules& rules, std::string_view user) {
  auto found = rules.find(user);
  return found == rules.end() ? nullptr : &found->second;
}

AccountStanding accountStanding(const AccountSettings* rules, SystemClock::time_point now) {
  if (!rules) return AccountStanding::open;
  // Tested before the date, so an account both disabled and past its day is reported as disabled.
  if (rules->disabled) return AccountStanding::disabled;
  // An empty expires text means no expiry, and expiresAt is then not looked at. The bound is
  // inclusive: at the second expiresAt the account is already expired.
  if (!rules->expires.empty() &&
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() >=
          rules->expiresAt)
    return AccountStanding::expired;
  return AccountStanding::open;
}

std::string standingText(const AccountSettings& rules, AccountStanding standing) {
  switch (standing) {
    case AccountStanding::disabled: return "disabled";
    case AccountStanding::expired: return "expired on " + rules.expires;
    case AccountStanding::open: break;
  }
  return "open";
}

std::string connectionsText(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " connection" : " connections");
}

bool accountMayUse(const AccountSettings* rules, std::string_view mountpoint) {
  // Without a list every mountpoint is allowed; a list that is present but empty allows none.
  if (!rules || !rules->mountpoints) return true;
  const std::vector<std::string>& allowed = *rules->mountpoints;
  return std::find(allowed.begin(), allowed.end(), mountpoint) != allowed.end();
}

std::optional<SystemClock::time_point> nextExpiry(const AccountRules& rules,
                                                SystemClock::time_point now) {
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::optional<std::int64_t> next;
  for (const auto& [name, table] : rules) {
    // A disabled account is passed over because reaching its date would not change its standing.
    // The <= pairs with the >= in accountStanding: an account whose second has come already counts
    // as expired and is not announced again.
    if (table.expires.empty() || table.disabled || table.expiresAt <= seconds) continue;
    if (!next || table.expiresAt < *next) next = table.expiresAt;
  }
  if (!next) return std::nullopt;
  return SystemClock::time_point(std::chrono::seconds(*next));
}

std::optional<std::int64_t> endOfUtcDay(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be in range before it indexes kDays below.
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
  const int last = kDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
  if (day > last) return std::nullopt;
  // The next day's number times 86400 is the midnight that ends this day: 1970-01-01 is day 0 and
  // gives 86400.
  return (daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + 1) *
         86400;
}

std::optional<std::int64_t> endOfUtcDay(std::string_view date) {
  // The exact length is checked first, so the fixed positions read below all exist.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  auto number = [&date](std::size_t from, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = from; i < from + length; ++i) {
      if (date[i] < '0' || date[i] > '9') return std::nullopt;
      value = value * 10 + (date[i] - '0');
    }
    return value;
  };
  std::optional<int> year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (!year || !month || !day) return std::nullopt;
  return endOfUtcDay(*year, *month, *day);
}

std::string utcDay(std::int64_t secondsSince1970) {
  // Civil from days, the inverse of daysFromCivil.
  std::int64_t days = secondsSince1970 / 86400 - (secondsSince1970 % 86400 < 0 ? 1 : 0);
  days += 719468;
  // Rounds towards minus infinity, where plain division would put day -1 in era 0 instead of era
  // -1.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365. Day 1460 is the leap day ending the era's
  // fourth year: (1460 - 1) / 365 gives 3, where 1460 / 365 would give 4.
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Undoes the month formula of daysFromCivil: day 30 of the March-based year gives 0 (March 31),
  // day 31 gives 1 (April 1).
  const unsigned shifted = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const unsigned month = shifted < 10 ? shifted + 3 : shifted - 9;
  const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(year), month, day);
  return text;
}

std::optional<AccountsError> accountTablesProblem(const std::vector<AccountSettings>& tables,
                                                  const AccountTablesFit& fit) {
  // Stops at the first misfit in table order, looking at an account's name before its mountpoints.
  for (const AccountSettings& table : tables) {
    const std::string key = "account " + table.name + ": ";
    if (fit.accounts.find(table.name) == fit.accounts.end() &&
        table.name != fit.environmentUser)
      return AccountsError{table.line, key + "name: the clients file has no such account"};
    if (!table.mountpoints) continue;
    for (const std::string& mountpoint : *table.mountpoints) {
      if (std::find(fit.mountpoints.begin(), fit.mountpoints.end(), mountpoint) ==
          fit.mountpoints.end())
        return AccountsError{
            table.line, key + "mountpoints: " + mountpoint +
                            (fit.mountpoints.empty()
                                 ? " is not declared (mountpoints are declared in a sources "
                                   "file or by relayed [[mountpoint]] tables)"
                                 : " is not declared")};
    }
  }
  return std::nullopt;
}

}  // namespace corvanel
