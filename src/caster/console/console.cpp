#include "caster/console/console.h"

#include <algorithm>
#include <charconv>

namespace corvanel {

std::string printableText(std::string_view text, std::size_t longest) {
  std::string shown;
  for (char c : text.substr(0, longest))
    shown.push_back(c >= 0x20 && c <= 0x7E ? c : '?');
  if (text.size() > longest) shown += "...";
  return shown;
}
namespace {

// Room for any 64-bit number in decimal, sign included.
constexpr std::size_t kNumberRoom = 24;

// Held lines are written once they reach this, whatever the wake still does.
constexpr std::size_t kMostHeld = 64 * 1024;

}  // namespace

template <typename Number>
void Console::appendNumber(Number number) {
  char digits[kNumberRoom];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  line_.append(digits, static_cast<std::size_t>(end - digits));
}

Console::Console(std::ostream& out) : out_(out) {
  // Every line is built here, so the relay's line per chunk allocates
  // nothing once the caster runs.
  line_.reserve(128);
}

Console::Console(std::ostream& out, CasterSettings::LogStyle style,
                 bool journal, WallClock clock)
    : Console(out) {
  if (style == CasterSettings::LogStyle::operatorLog)
    operatorLog_ = std::make_unique<OperatorLog>(out, journal, std::move(clock));
}

void Console::report(const Event& event) {
  if (operatorLog_) return reportToOperator(event);
  // The per-chunk line first: it is the one that comes thousands of times
  // a second, and it builds in the reserved line without allocating.
  if (event.kind == EventKind::fannedOut) {
    line_.assign(event.text);
    appendNumber(event.count);
    line_ += " : Byte\n";
    return writeLine();
  }
  if (!classicWrites(event.kind)) return;
  if (event.kind == EventKind::bindFailed) return writeBare(event.text);
  line_.assign(event.text);
  if (event.kind == EventKind::received) appendNumber(event.count);
  if (event.kind == EventKind::handleShown)
    appendNumber(static_cast<std::uintptr_t>(event.count));
  line_ += '\n';
  writeLine();
}

void Console::reportToOperator(const Event& event) {
  if (event.kind == EventKind::fannedOut)
    return operatorLog_->countFannedOut(event.mountpoint, event.count, event.figure);
  if (!operatorWrites(event.kind)) return;
  std::string plain = operatorTextOf(event);
  if (!event.address.empty()) {
    if (plain.find(event.address) == std::string::npos)
      plain += " from " + std::string(event.address);
    return operatorLog_->writeFrom(event.kind, event.address, plain);
  }
  if (!event.who.empty()) plain += ": " + std::string(event.who);
  if (summedPerMountpoint(event.kind))
    return operatorLog_->writeAboutMount(event.kind, event.mountpoint, plain);
  operatorLog_->write(levelOf(event.kind), plain);
}

void Console::logLine(std::string_view text) {
  if (operatorLog_) return reportToOperator(lineEvent(kindOfClassicLine(text), text));
  line_.assign(text);
  line_ += '\n';
  writeLine();
}

void Console::logLine(std::string_view text, long long count,
                      std::string_view suffix) {
  const EventKind kind = kindOfClassicLine(text);
  if (operatorLog_ && kind == EventKind::fannedOut) {
    textFannedOut_ += static_cast<std::uint64_t>(std::max<long long>(count, 0));
    return operatorLog_->countFannedOut({}, count, textFannedOut_);
  }
  if (operatorLog_ && kind == EventKind::received) return;
  line_.assign(text);
  appendNumber(count);
  line_ += suffix;
  if (operatorLog_) {
    const std::string line = line_;
    return report(lineEvent(kindOfClassicLine(line), line));
  }
  line_ += '\n';
  writeLine();
}

void Console::logHandle(std::string_view text, std::uintptr_t handle) {
  if (operatorLog_) return;
  line_.assign(text);
  appendNumber(handle);
  line_ += '\n';
  writeLine();
}

void Console::logBare(std::string_view text) {
  const Event event = lineEvent(kindOfClassicLine(text), text);
  if (operatorLog_) return reportToOperator(event);
  writeBare(text);
}

void Console::writeBare(std::string_view text) {
  if (holding_) {
    held_ += text;
    return;
  }
  out_ << text;
  forgetFailure();
}

void Console::logAbout(std::string_view text, std::string_view peer) {
  report(aboutEvent(kindOfClassicLine(text), text, peer));
}

void Console::logFrom(std::string_view text, std::string_view address) {
  if (!operatorLog_) return logLine(text);
  report(fromEvent(kindOfClassicLine(text), text, address));
}

void Console::note(LogLevel level, std::string_view text) {
  if (operatorLog_) operatorLog_->write(level, operatorTextOf(lineEvent(EventKind::banner, text)));
}

void Console::flushDue() {
  if (operatorLog_) operatorLog_->flushDue();
}

void Console::flushAll() {
  if (operatorLog_) operatorLog_->flushAll();
}

void Console::setStreamDetail(std::function<std::string()> detail) {
  setMountDetail([detail = std::move(detail)](std::string_view) { return detail(); });
}

void Console::setMountDetail(std::function<std::string(std::string_view)> detail) {
  if (operatorLog_) operatorLog_->setMountDetail(std::move(detail));
}

// The whole line reaches the stream in one piece and the flush after it is
// the only write the operating system sees for it; while lines are held,
// one flush covers every line of the wake.
void Console::writeLine() {
  if (holding_) {
    held_ += line_;
    // A wake with a great many lines writes in pieces, still in order.
    if (held_.size() >= kMostHeld) releaseLines();
    return;
  }
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  out_.flush();
  forgetFailure();
}

void Console::holdLines(bool hold) {
  if (!hold) releaseLines();
  holding_ = hold && !operatorLog_;
}

void Console::releaseLines() {
  if (held_.empty()) return;
  out_.write(held_.data(), static_cast<std::streamsize>(held_.size()));
  out_.flush();
  forgetFailure();
  held_.clear();
}

// A console nobody reads any more (a closed terminal, a full disk) must not
// stop the relay, and a failed write must not leave the stream refusing
// every later line: the line is lost, the next one is tried afresh.
void Console::forgetFailure() {
  if (!out_) out_.clear();
}

}  // namespace corvanel
