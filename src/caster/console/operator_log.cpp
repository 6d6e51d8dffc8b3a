/*
 * Writes the operator's log: helpers judge a classic line's level from its wording and flatten it
 * to one line, and emit puts a UTC time or a journal priority in front. Lines from an address pass
 * the flood counter first; relayed bytes add up for a minute. Nothing here runs on a timer: write,
 * writeFrom and countRelayed call flushDue before their own work, and calls from outside cover the
 * quiet times.
 */
#include "caster/console/operator_log.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "protocol/ntrip2.h"

namespace corvanel {
namespace {

using SystemClock = std::chrono::system_clock;

// Searched before the bare word "error", and case matters: "connection error" makes a warning,
// while a text with "error" and none of these marks makes an error.
constexpr std::string_view kWarningMarks[] = {
    "connection error", "failed",    "timeout",  "too long",
    "too many",         "Unauthorized", "malformed", "quiet",
    "source disconnected", "source sent the last chunk", "out of descriptors",
    "on the TLS port", "on the plain port", "not reloaded"};

struct Rewording {
  std::string_view classic;
  std::string_view plain;
};
constexpr Rewording kRewordings[] = {
    {"waitting sources connected", "waiting for a source"},
    {"waitting clients connected", "waiting for a rover"},
    {"sources connected OK, waitting sources login", "sources connected"},
    {"clients connected OK, waitting clients login", "clients connected"},
};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The digit arithmetic needs a count that is not negative; writeRelayed ensures it by holding the
// age at 0 or more.
void appendTenths(std::string& out, long long tenths) {
  out += std::to_string(tenths / 10);
  out += '.';
  out += static_cast<char>('0' + tenths % 10);
}

}  // namespace

LogLevel levelOfLine(std::string_view text) {
  for (std::string_view mark : kWarningMarks) {
    if (contains(text, mark)) return LogLevel::warning;
  }
  if (contains(text, "error")) return LogLevel::error;
  return LogLevel::info;
}

std::string operatorTextOf(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  // A rewording needs the whole text to match, so the line ends had to be trimmed before this.
  for (const Rewording& rewording : kRewordings) {
    if (text == rewording.classic) return std::string(rewording.plain);
  }
  std::string plain(text);
  // One event, one line.
  std::replace(plain.begin(), plain.end(), '\n', ' ');
  std::replace(plain.begin(), plain.end(), '\r', ' ');
  return plain;
}

std::string isoTimestamp(SystemClock::time_point time) {
  const auto sinceEpoch = time.time_since_epoch();
  // Rounding down, not towards zero, keeps the milliseconds within 0 to 999 even before 1970: -1
  // ms gives second -1 and 999 ms.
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
  const auto month = std::find(kMonths.begin(), kMonths.end(), monthName) -
                     kMonths.begin() + 1;
  // With the date above and 7 ms the result is "2026-12-15T11:02:19.007Z"; months below 10 get
  // their zero by hand, as to_string writes January as "1".
  std::string out = date.substr(12, 4);
  out += month < 10 ? "-0" : "-";
  out += std::to_string(month);
  out += '-';
  out += date.substr(5, 2);
  out += 'T';
  out += date.substr(17, 8);
  out += '.';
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

void OperatorLog::emit(LogLevel level, std::string_view text,
                       SystemClock::time_point now) {
  if (journal_) {
    // A warning starts with "<4>". journald keeps a time for each line itself, so none is written
    // here.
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
}

void OperatorLog::write(LogLevel level, std::string_view text) {
  const SystemClock::time_point now = clock_();
  flushDue();
  emit(level, text, now);
}

void OperatorLog::writeFrom(std::string_view address, std::string_view text) {
  const SystemClock::time_point now = clock_();
  // admit does not end windows itself: without this call a host whose minute is over would still
  // be held to its old count.
  flushDue();
  const LogLevel level = levelOfLine(text);
  if (floods_.admit(address, text, level, now)) emit(level, text, now);
}

void OperatorLog::countRelayed(long long bytes) {
  const SystemClock::time_point now = clock_();
  // A span that has lasted its minute is written before the new bytes are added, so they open the
  // next span instead of stretching the old one.
  flushDue();
  if (!relayed_.open) {
    relayed_.open = true;
    relayed_.bytes = 0;
    relayed_.start = now;
  }
  relayed_.bytes += bytes;
  relayed_.last = now;
}

void OperatorLog::setStreamDetail(std::function<std::string()> detail) {
  streamDetail_ = std::move(detail);
}

void OperatorLog::writeRelayed(SystemClock::time_point now) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // At least 1 ms, since the rate divides by it. For example, 120800 bytes over 60400 ms read as
  // "60 s" and 2000 B/s.
  const long long spanMs =
      std::max<long long>(duration_cast<milliseconds>(now - relayed_.start).count(), 1);
  const long long ageMs =
      std::max<long long>(duration_cast<milliseconds>(now - relayed_.last).count(), 0);
  std::string text = "relayed " + std::to_string(relayed_.bytes) +
                     " bytes in the last " + std::to_string((spanMs + 500) / 1000) +
                     " s (" + std::to_string(relayed_.bytes * 1000 / spanMs) +
                     " B/s), last byte ";
  appendTenths(text, ageMs / 100);
  text += " s ago";
  if (streamDetail_) {
    const std::string detail = streamDetail_();
    if (!detail.empty()) text += "; " + detail;
  }
  // Stays closed until countRelayed brings bytes again, so a minute without any makes no line.
  relayed_.open = false;
  emit(LogLevel::info, text, now);
}

void OperatorLog::flushDue() {
  const SystemClock::time_point now = clock_();
  for (const LogEntry& summary : floods_.takeDue(now))
    emit(summary.level, summary.text, now);
  if (relayed_.open && now - relayed_.start >= FloodSummary::kWindow)
    writeRelayed(now);
}

void OperatorLog::flushAll() {
  const SystemClock::time_point now = clock_();
  for (const LogEntry& summary : floods_.takeAll(now))
    emit(summary.level, summary.text, now);
  // A span shorter than a minute is written too, or its bytes would be missing from the log.
  if (relayed_.open) writeRelayed(now);
}

}  // namespace corvanel
