// What each account used, for billing: bytes sent to its rovers and
// seconds they were connected, per UTC day, the last 31 days. Pure: the
// caster says when, and keeps the book in a state file across restarts in
// the text form here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

constexpr std::int64_t kUsageDays = 31;

struct DayUsage {
  std::uint64_t bytes = 0;
  // Milliseconds: a rover billed every minute loses nothing to rounding.
  std::uint64_t milliseconds = 0;
  bool operator==(const DayUsage& other) const {
    return bytes == other.bytes && milliseconds == other.milliseconds;
  }
};

// Days since 1970-01-01 (UTC) of a moment.
std::int64_t utcDayNumber(std::chrono::system_clock::time_point at);

struct UsageBook {
  // By account, then by day number.
  std::map<std::string, std::map<std::int64_t, DayUsage>, std::less<>> accounts;
  // Whether it changed since the last write of the state file.
  bool changed = false;

  // bytes sent and the time from..to connected; the time is split at UTC
  // midnights, the bytes go to the day of to.
  void add(const std::string& account, std::uint64_t bytes,
           std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to);
  // Forgets the days before the last kUsageDays up to today.
  void keepLastDays(std::int64_t today);
};

// "day,account,bytes,seconds" then a row per account per day, oldest day
// first; an account with ',', '"' or a line end in its name is quoted.
std::string usageCsv(const UsageBook& book);

// The state file: a header line, one "DAY BYTES MILLISECONDS ACCOUNT" line
// per account per day, and a closing line with their count, so a file cut
// short is told from a whole one.
std::string usageStateText(const UsageBook& book);
struct UsageRead {
  UsageBook book;
  // Why the text is not a whole state file; book then empty.
  std::optional<std::string> error;
};
UsageRead readUsageState(std::string_view text);

}  // namespace corvanel
