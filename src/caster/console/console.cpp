#include "caster/console/console.h"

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

constexpr std::string_view kReceiveText = "revData size :";
constexpr std::string_view kRelayText = "Bandwidth size : ";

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

void Console::logLine(std::string_view text) {
  if (operatorLog_) {
    operatorLog_->write(levelOfLine(text), operatorTextOf(text));
    return;
  }
  line_.assign(text);
  line_ += '\n';
  writeLine();
}

void Console::logLine(std::string_view text, long long count,
                      std::string_view suffix) {
  line_.assign(text);
  appendNumber(count);
  line_ += suffix;
  if (operatorLog_) {
    if (text == kRelayText) {
      operatorLog_->countRelayed(count);
    } else if (text != kReceiveText) {
      operatorLog_->write(levelOfLine(line_), operatorTextOf(line_));
    }
    return;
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
  if (operatorLog_) return operatorLog_->write(levelOfLine(text), operatorTextOf(text));
  if (holding_) {
    held_ += text;
    return;
  }
  out_ << text;
  forgetFailure();
}

void Console::logAbout(std::string_view text, std::string_view peer) {
  if (!operatorLog_ || peer.empty()) return logLine(text);
  operatorLog_->write(levelOfLine(text),
                      operatorTextOf(text) + ": " + std::string(peer));
}

void Console::logFrom(std::string_view text, std::string_view address) {
  if (!operatorLog_) return logLine(text);
  std::string plain = operatorTextOf(text);
  if (plain.find(address) == std::string::npos)
    plain += " from " + std::string(address);
  operatorLog_->writeFrom(address, plain);
}

void Console::note(LogLevel level, std::string_view text) {
  if (operatorLog_) operatorLog_->write(level, operatorTextOf(text));
}

void Console::flushDue() {
  if (operatorLog_) operatorLog_->flushDue();
}

void Console::flushAll() {
  if (operatorLog_) operatorLog_->flushAll();
}

void Console::setStreamDetail(std::function<std::string()> detail) {
  if (operatorLog_) operatorLog_->setStreamDetail(std::move(detail));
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
