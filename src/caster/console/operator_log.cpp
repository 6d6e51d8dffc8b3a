/*
 * Formats events as log lines on one stream and holds back repeats. Each public write or count
 * call reads the clock, then runs flushDue, so summaries and minute lines already due come out
 * ahead of the new line. Relayed bytes print nothing when counted; they gather in minutes_ until a
 * flush writes them up. Nothing here runs on a timer, so a due line waits for the next call into
 * the log.
 */
#include "caster/console/operator_log.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "protocol/ntrip2.h"

namespace corvanel {
namespace {

using SystemClock = std::chrono::system_clock;

// Expects a value of zero or more, since a negative remainder would not give a digit: 37 becomes
// "3.7".
void appendTenths(std::string& out, long long tenths) {
  out += std::to_string(tenths / 10);
  out += '.';
  out += static_cast<char>('0' + tenths % 10);
}

}  // namespace

std::string isoTimestamp(SystemClock::time_point time) {
  const auto sinceEpoch = time.time_since_epoch();
  // Rounds down rather than toward zero, so the remainder stays within 0 to 999 even before 1970:
  // -1 ms gives second -1 and 999 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds)
          .count();
  // The HTTP date is computed without gmtime (see there) and has fixed
  // columns: "Tue, 15 Dec 2026 11:02:19 GMT".
  const std::string date = httpDate(static_cast<std::time_t>(seconds.count()));
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun",
      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string_view monthName = std::string_view(date).substr(8, 3);
  // The position in the table is zero-based, so "Dec" at 11 becomes month 12.
  const auto month = std::find(kMonths.begin(), kMonths.end(), monthName) -
                     kMonths.begin() + 1;
  std::string out = date.substr(12, 4);
  out += month < 10 ? "-0" : "-";
  out += std::to_string(month);
  out += '-';
  out += date.substr(5, 2);
  out += 'T';
  out += date.substr(17, 8);
  out += '.';
  // Digit by digit keeps the leading zeros: 7 ms is written as 007.
  out += static_cast<char>('0' + millis / 100);
  out += static_cast<char>('0' + millis / 10 % 10);
  out += static_cast<char>('0' + millis % 10);
  out += 'Z';
  return out;
}

OperatorLog::OperatorLog(std::ostream& out, bool journal, WallClock clock)
    : out_(out), journal_(journal), clock_(std::move(clock)) {
  line_.reserve(256);
}

// Builds the whole line in line_, whose storage is reused from call to call. text must not point
// into line_, which is overwritten before text is appended. The severe sink gets the bare text,
// without stamp or priority.
void OperatorLog::emit(LogLevel level, std::string_view text,
                       SystemClock::time_point now) {
  if (journal_) {
    line_ = '<';
    line_ += static_cast<char>('0' + static_cast<int>(level));
    line_ += '>';
  } else {
    line_ = isoTimestamp(now);
    line_ += ' ';
  }
  line_ += text;
  line_ += '\n';
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  out_.flush();
  if (severe_ && level != LogLevel::info) severe_(level, text);
}

void OperatorLog::write(LogLevel level, std::string_view text) {
  const SystemClock::time_point now = clock_();
  flushDue();
  emit(level, text, now);
}

void OperatorLog::writeFrom(EventKind kind, std::string_view address,
                            std::string_view text) {
  const SystemClock::time_point now = clock_();
  flushDue();
  const LogLevel level = levelOf(kind);
  // A line that is not admitted is not written here; the flood's summary comes out later through
  // flushDue or flushAll.
  if (floods_.admit(address, static_cast<int>(kind), text, level, now))
    emit(level, text, now);
}

void OperatorLog::writeAboutMount(EventKind kind, std::string_view mountpoint,
                                  std::string_view text) {
  const SystemClock::time_point now = clock_();
  flushDue();
  const LogLevel level = levelOf(kind);
  // The key takes the place of writeFrom's address. The unnamed mountpoint's key cannot equal a
  // named one's, which starts with "mountpoint ".
  const std::string key =
      mountpoint.empty() ? std::string("the mountpoint") : "mountpoint " + std::string(mountpoint);
  if (mountFloods_.admit(key, static_cast<int>(kind), text, level, now)) emit(level, text, now);
}

void OperatorLog::countFannedOut(std::string_view mountpoint, long long bytes,
                               std::uint64_t figure) {
  const SystemClock::time_point now = clock_();
  // Must come before the search below: it erases a minute that has ended, so this chunk opens a
  // new one.
  flushDue();
  // A negative count becomes 0 first, as the conversion to unsigned would make it huge.
  const auto chunk = static_cast<std::uint64_t>(std::max<long long>(bytes, 0));
  auto tally = std::find_if(minutes_.begin(), minutes_.end(),
                            [&](const MinuteTally& t) { return t.mountpoint == mountpoint; });
  if (tally == minutes_.end()) {
    MinuteTally fresh;
    fresh.mountpoint = std::string(mountpoint);
    // figure already holds this chunk, so it is taken off again: figure 5000 with a chunk of 200
    // starts at 4800, and the minute opens with 200 bytes.
    fresh.startFigure = figure >= chunk ? figure - chunk : 0;
    fresh.lastFigure = figure;
    fresh.start = now;
    fresh.last = now;
    minutes_.push_back(std::move(fresh));
    return;
  }
  // A base's figure only grows, by at least the chunks relayed: one that
  // fell behind the last is a new base's, which starts its own count.
  if (figure < chunk || figure - chunk < tally->lastFigure) {
    // With start 4800 and last 9000, a new figure of 300 for a chunk of 300 banks 4200 and
    // restarts at 0, so the minute totals 4500.
    tally->earlier += tally->lastFigure - tally->startFigure;
    tally->startFigure = figure >= chunk ? figure - chunk : 0;
  }
  tally->lastFigure = figure;
  tally->last = now;
}

void OperatorLog::setMountDetail(std::function<std::string(std::string_view)> detail) {
  mountDetail_ = std::move(detail);
}

void OperatorLog::writeMinute(const MinuteTally& tally, SystemClock::time_point now) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // At least 1 ms, because the rate below divides by it.
  const long long spanMs =
      std::max<long long>(duration_cast<milliseconds>(now - tally.start).count(), 1);
  const long long ageMs =
      std::max<long long>(duration_cast<milliseconds>(now - tally.last).count(), 0);
  const auto bytes =
      static_cast<long long>(tally.earlier + tally.lastFigure - tally.startFigure);
  std::string text = tally.mountpoint.empty() ? std::string()
                                              : "mountpoint " + tally.mountpoint + ": ";
  // Seconds are rounded to the nearest and the rate is cut: 120000 bytes in 60400 ms read as 60 s
  // and 1986 B/s.
  text += "relayed " + std::to_string(bytes) + " bytes in the last " +
          std::to_string((spanMs + 500) / 1000) + " s (" +
          std::to_string(bytes * 1000 / spanMs) + " B/s), last byte ";
  appendTenths(text, ageMs / 100);
  text += " s ago";
  const std::string detail = mountDetail_ ? mountDetail_(tally.mountpoint) : std::string();
  if (!detail.empty()) text += "; " + detail;
  emit(LogLevel::info, text, now);
}

void OperatorLog::flushDue() {
  const SystemClock::time_point now = clock_();
  for (FloodSummary* floods : {&floods_, &mountFloods_})
    for (const LogEntry& summary : floods->takeDue(now)) emit(summary.level, summary.text, now);
  for (auto it = minutes_.begin(); it != minutes_.end();) {
    // Measured from the first chunk, so a mountpoint gone silent still gets its line, and then
    // none until bytes flow again.
    if (now - it->start < FloodSummary::kWindow) {
      ++it;
      continue;
    }
    writeMinute(*it, now);
    // erase returns the next element, so the iterator advances only for minutes kept.
    it = minutes_.erase(it);
  }
}

void OperatorLog::flushAll() {
  const SystemClock::time_point now = clock_();
  for (FloodSummary* floods : {&floods_, &mountFloods_})
    for (const LogEntry& summary : floods->takeAll(now)) emit(summary.level, summary.text, now);
  // These minutes may be cut short; writeMinute uses the real span, so their rates still hold.
  for (const MinuteTally& tally : minutes_) writeMinute(tally, now);
  minutes_.clear();
}

}  // namespace corvanel
