/*
 * Decides line by line whether a host's line is written or only counted, and later turns the
 * counts into one summary line per host. admit finds or opens the host's window and hands lines
 * over the limit to count; takeDue and takeAll build the summaries and drop the windows. Hosts
 * that find no free window share others_. admit does not look at a window's age, so a host gets
 * new lines only after takeDue or takeAll has removed its window.
 */
#include "caster/console/flood_summary.h"

#include <algorithm>

namespace corvanel {
namespace {

// Lower numbers are more severe.
LogLevel worse(LogLevel a, LogLevel b) {
  return static_cast<int>(a) < static_cast<int>(b) ? a : b;
}

// With the address left in, the same text from two ports would count as two texts. An empty
// address is skipped because the bare " from " could match ordinary words.
std::string withoutMention(std::string_view text, std::string_view address) {
  std::string out(text);
  const std::string mention = " from " + std::string(address);
  std::size_t at = out.find(mention);
  if (!address.empty() && at != std::string::npos) out.erase(at, mention.size());
  return out;
}

}  // namespace

// The result is a view into address and lives no longer than it. "host:5000" gives "host", while
// "host:" and "host:http" come back whole.
std::string_view hostOf(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == address.size())
    return address;
  for (char c : address.substr(colon + 1)) {
    if (c < '0' || c > '9') return address;
  }
  const std::string_view host = address.substr(0, colon);
  // "::1" alone is an IPv6 address without a port; "[::1]:5000" has one.
  if (host.find(':') != std::string_view::npos && host.back() != ']')
    return address;
  return host;
}

void FloodSummary::count(Window& window, int kind, std::string_view text,
                         LogLevel level) {
  ++window.counted;
  window.worst = worse(window.worst, level);
  for (Count& known : window.texts) {
    if (kind >= 0 ? known.kind == kind : known.text == text) {
      ++known.count;
      return;
    }
  }
  // Each counted line lands in a named text or in otherTexts, so these add up to counted. A fifth
  // distinct text is no longer named, only added to otherTexts.
  if (window.texts.size() < kTextsNamed) {
    window.texts.push_back(Count{kind, std::string(text), 1});
  } else {
    ++window.otherTexts;
  }
}

bool FloodSummary::admit(std::string_view address, std::string_view text,
                         LogLevel level, TimePoint now) {
  return admit(address, -1, text, level, now);
}

bool FloodSummary::admit(std::string_view address, int kind, std::string_view text,
                         LogLevel level, TimePoint now) {
  const std::string_view host = hostOf(address);
  auto found = std::find_if(windows_.begin(), windows_.end(),
                            [&](const Window& w) { return w.address == host; });
  if (found == windows_.end()) {
    if (windows_.size() < kAddresses) {
      Window fresh;
      fresh.address = std::string(host);
      fresh.start = now;
      fresh.shown = 1;
      windows_.push_back(std::move(fresh));
      return true;
    }
    // others_ is reused rather than created, so its minute starts with the first line counted in
    // it.
    if (others_.counted == 0) others_.start = now;
    count(others_, kind, withoutMention(text, address), level);
    return false;
  }
  // The line that opened the window was the first shown, so of ten lines three are written and
  // seven counted.
  if (found->shown < kShownPerWindow) {
    ++found->shown;
    return true;
  }
  count(*found, kind, withoutMention(text, address), level);
  return false;
}

// Seven counted lines after 60 s read: host: 7 more lines in the last 60 s: 5 x "login failed"; 2
// x "timeout". The others' summary says "lines", not "more lines", as none of theirs was written.
// Seconds are kept from going negative because takeAll does not correct a start that lies ahead of
// now.
LogEntry FloodSummary::summaryOf(const Window& window, TimePoint now) const {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now - window.start).count();
  std::string text = window.address.empty() ? othersName_ : window.address;
  text += ": " + std::to_string(window.counted) +
          (window.address.empty() ? " lines" : " more lines") + " in the last " +
          std::to_string(std::max<long long>(seconds, 0)) + " s:";
  const char* separator = " ";
  for (const Count& known : window.texts) {
    text += separator + std::to_string(known.count) + " x \"" + known.text + '"';
    separator = "; ";
  }
  if (window.otherTexts > 0)
    text += separator + std::to_string(window.otherTexts) + " x other lines";
  return LogEntry{window.worst, text};
}

std::vector<LogEntry> FloodSummary::takeDue(TimePoint now) {
  std::vector<LogEntry> summaries;
  auto ended = [&](Window& window) {
    // A clock set back would otherwise hold the minute open that long.
    if (now < window.start) window.start = now;
    return now - window.start >= kWindow;
  };
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (!ended(*it)) {
      ++it;
      continue;
    }
    if (it->counted > 0) summaries.push_back(summaryOf(*it, now));
    // A window that counted nothing is erased too, which frees its place among the kAddresses.
    it = windows_.erase(it);
  }
  if (others_.counted > 0 && ended(others_)) {
    summaries.push_back(summaryOf(others_, now));
    others_ = Window();
  }
  return summaries;
}

std::vector<LogEntry> FloodSummary::takeAll(TimePoint now) {
  std::vector<LogEntry> summaries;
  for (const Window& window : windows_) {
    if (window.counted > 0) summaries.push_back(summaryOf(window, now));
  }
  if (others_.counted > 0) summaries.push_back(summaryOf(others_, now));
  windows_.clear();
  others_ = Window();
  return summaries;
}

}  // namespace corvanel
