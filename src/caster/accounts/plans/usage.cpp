/*
 * Keeps the usage per account and UTC day, and turns the book into CSV or into the state text and
 * back. Connection time is split over the days it covers while it is added, so the writers only
 * walk the nested maps. The state text names days as dates, which the reader turns back into day
 * numbers through endOfUtcDay. Reading is all or nothing: the first bad line empties the book and
 * sets the error.
 */
#include "caster/accounts/plans/usage.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "caster/accounts/plans/account_rules.h"

namespace corvanel {
namespace {

constexpr std::string_view kHeader = "corvanel usage 1";
constexpr std::string_view kTrailer = "end ";
constexpr std::int64_t kDayMilliseconds = 86400 * 1000;

std::int64_t millisecondsOf(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Division in C++ truncates towards zero; this rounds down, so a moment 1 ms before 1970 falls on
// day -1, not day 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled: a"b is written as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
  if (text.empty()) return false;
  auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: trailing characters, a minus sign before an unsigned value
  // or an overflow all fail.
  return problem == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::int64_t utcDayNumber(std::chrono::system_clock::time_point at) {
  return floorDiv(millisecondsOf(at), kDayMilliseconds);
}

void UsageBook::add(const std::string& account, std::uint64_t bytes,
                    std::chrono::system_clock::time_point from,
                    std::chrono::system_clock::time_point to) {
  std::int64_t start = millisecondsOf(from);
  const std::int64_t end = millisecondsOf(to);
  // Bytes count even when no time has passed; the loop below then does nothing.
  if (bytes == 0 && end <= start) return;
  auto& days = accounts[account];
  days[floorDiv(end, kDayMilliseconds)].bytes += bytes;
  // Each turn covers the part of the span within one UTC day. From 23:59:30 to 00:00:30 it adds
  // 30000 ms to the first day, then 30000 ms to the second.
  while (start < end) {
    const std::int64_t day = floorDiv(start, kDayMilliseconds);
    const std::int64_t dayEnd = std::min(end, (day + 1) * kDayMilliseconds);
    days[day].milliseconds += static_cast<std::uint64_t>(dayEnd - start);
    start = dayEnd;
  }
  changed = true;
}

void UsageBook::keepLastDays(std::int64_t today) {
  for (auto account = accounts.begin(); account != accounts.end();) {
    auto& days = account->second;
    const std::size_t before = days.size();
    // Day numbers are the sorted keys, so the old days are one run at the front. With today 100
    // everything below 70 goes, leaving 70 to 100, which is 31 days.
    days.erase(days.begin(), days.lower_bound(today - kUsageDays + 1));
    if (days.size() != before) changed = true;
    // An account with no days left is dropped too; erase returns the next iterator, since the
    // erased one can no longer be advanced.
    account = days.empty() ? accounts.erase(account) : std::next(account);
  }
}

std::string usageCsv(const UsageBook& book) {
  struct Row {
    std::int64_t day;
    const std::string* account;
    DayUsage usage;
  };
  std::vector<Row> rows;
  for (const auto& [account, days] : book.accounts)
    for (const auto& [day, usage] : days) rows.push_back({day, &account, usage});
  // The rows were gathered in account order, and a stable sort by day keeps that order within each
  // day.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.day < b.day; });
  std::string text = "day,account,bytes,seconds\n";
  for (const Row& row : rows)
    text += utcDay(row.day * 86400) + "," + csvField(*row.account) + "," +
            std::to_string(row.usage.bytes) + "," +
            std::to_string(row.usage.milliseconds / 1000) + "\n";
  return text;
}

std::string usageStateText(const UsageBook& book) {
  std::string text = std::string(kHeader) + "\n";
  std::size_t lines = 0;
  for (const auto& [account, days] : book.accounts) {
    for (const auto& [day, usage] : days) {
      // The account goes last because its name may hold blanks; the reader takes whatever follows
      // the third blank.
      text += utcDay(day * 86400) + " " + std::to_string(usage.bytes) + " " +
              std::to_string(usage.milliseconds) + " " + account + "\n";
      ++lines;
    }
  }
  return text + std::string(kTrailer) + std::to_string(lines) + "\n";
}

UsageRead readUsageState(std::string_view text) {
  UsageRead read;
  auto fail = [&read](std::size_t line, const std::string& why) {
    read.book = UsageBook();
    read.error = line == 0 ? why : "line " + std::to_string(line) + ": " + why;
    return read;
  };
  if (text.empty()) return fail(0, "empty");
  if (text.substr(0, kHeader.size() + 1) != std::string(kHeader) + "\n")
    return fail(0, "not a usage state file of this caster");
  std::size_t number = 0;
  std::size_t entries = 0;
  bool ended = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return fail(number + 1, "cut short (no line end)");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ++number;
    if (ended) return fail(number, "more after its end");
    if (number == 1) continue;  // the header, checked above
    // An entry starts with a digit of its date, so it cannot be mistaken for the closing line.
    if (line.substr(0, kTrailer.size()) == kTrailer) {
      std::size_t count = 0;
      if (!parseNumber(line.substr(kTrailer.size()), count) || count != entries)
        return fail(number, "its count does not match its lines");
      ended = true;
      continue;
    }
    // DAY BYTES MILLISECONDS ACCOUNT; the account is the rest of the line.
    std::string_view rest = line;
    auto field = [&rest]() {
      const std::size_t blank = rest.find(' ');
      std::string_view taken = rest.substr(0, blank);
      rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
      return taken;
    };
    const std::string_view date = field();
    DayUsage usage;
    std::optional<std::int64_t> dayEnd = endOfUtcDay(date);
    // The || operands run left to right, so the fields are taken in their written order. An empty
    // rest means there is no account name.
    if (!dayEnd || !parseNumber(field(), usage.bytes) ||
        !parseNumber(field(), usage.milliseconds) || rest.empty())
      return fail(number, "not DAY BYTES MILLISECONDS ACCOUNT");
    // endOfUtcDay gives the midnight after the day, hence the minus one: 86400 becomes day 0.
    const std::int64_t day = *dayEnd / 86400 - 1;
    auto& days = read.book.accounts[std::string(rest)];
    // emplace refuses a day the account already has, so a repeated line is an error and not a
    // silent overwrite or sum.
    if (!days.emplace(day, usage).second) return fail(number, "the same day again");
    ++entries;
  }
  if (!ended) return fail(0, "cut short (no end line)");
  return read;
}

}  // namespace corvanel
