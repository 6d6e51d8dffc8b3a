// Keeps a flood of lines from one address out of the operator's log: in
// each address's minute the first few lines are written and the rest only
// counted, then one line sums them up. Pure: the time is passed in.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanel {

// The sd-daemon priorities journald reads from a line's "<N>" prefix.
enum class LogLevel { error = 3, warning = 4, info = 6 };

struct LogEntry {
  LogLevel level;
  std::string text;
};

// The host of "192.0.2.7:5000" or "[2001:db8::7]:5000": the part a flood
// is told by, as each of its connections comes from another port. Anything
// without a port is returned whole.
std::string_view hostOf(std::string_view address);

class FloodSummary {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  static constexpr std::chrono::seconds kWindow{60};
  // Lines one address may have written in its minute before the rest are
  // only counted.
  static constexpr int kShownPerWindow = 3;
  // Addresses followed at once; lines from any further address are only
  // counted, together, so many addresses cost no more than these.
  static constexpr std::size_t kAddresses = 32;
  // Distinct texts a summary names with their counts; the others are
  // counted together.
  static constexpr std::size_t kTextsNamed = 4;

  // othersName: what the summary of the lines past kAddresses calls them.
  explicit FloodSummary(std::string othersName = "other addresses")
      : othersName_(std::move(othersName)) {}

  // Whether the line is written now; when not, it is counted for the
  // summary of its host's minute (see hostOf). The address's own mention
  // (" from ADDRESS") is left out of the counted text.
  bool admit(std::string_view address, std::string_view text, LogLevel level,
             TimePoint now);
  // The same, the summary counting lines by their kind (an event kind's
  // number) rather than by their text: the first line of a kind names it.
  bool admit(std::string_view address, int kind, std::string_view text, LogLevel level,
             TimePoint now);
  // The summaries of the minutes that have ended by now, host by host and
  // the other addresses last; minutes that counted nothing end silently. A
  // host whose minute ended starts afresh.
  std::vector<LogEntry> takeDue(TimePoint now);
  // Every summary, ended or not (the caster is stopping).
  std::vector<LogEntry> takeAll(TimePoint now);

 private:
  struct Count {
    int kind = -1;  // -1: counted by its text
    std::string text;
    long long count = 0;
  };
  struct Window {
    std::string address;  // the host; empty: the hosts past kAddresses
    TimePoint start;
    int shown = 0;
    long long counted = 0;
    std::vector<Count> texts;  // at most kTextsNamed
    long long otherTexts = 0;
    LogLevel worst = LogLevel::info;
  };

  static void count(Window& window, int kind, std::string_view text, LogLevel level);
  LogEntry summaryOf(const Window& window, TimePoint now) const;

  std::string othersName_;
  std::vector<Window> windows_;
  Window others_;
};

}  // namespace corvanel
