// The console log: short lines on one output stream, flushed as they are
// written so the log is current while the caster waits on a socket. The
// caster reports typed events (events.h); in the classic style each is
// written as its text, in the operator's style (see operator_log.h) as the
// operator's line of its kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "caster/caster_settings.h"
#include "caster/console/classic_text.h"
#include "caster/console/events.h"
#include "caster/console/flood_summary.h"
#include "caster/console/operator_log.h"

namespace corvanel {

// Text a peer sent, fit for one console line: bytes outside printable
// ASCII become '?', and past longest bytes it is cut, ending in "...".
std::string printableText(std::string_view text, std::size_t longest = 64);

class Console {
 public:
  // The classic console.
  explicit Console(std::ostream& out);
  // journal and clock matter to the operator's style only.
  Console(std::ostream& out, CasterSettings::LogStyle style, bool journal,
          WallClock clock = std::chrono::system_clock::now);

  // What the caster tells. The classic console writes the event's text
  // and one line feed (a numbered kind its number first, bindFailed no line
  // feed); the operator's log writes the line of its kind, names its who
  // or its address, sums up floods by kind and relayed bytes per
  // mountpoint and minute.
  void report(const Event& event);

  // The calls below take a classic text and find its kind by its wording
  // (see classic_text.h): for callers that have only a text. The caster
  // reports events.

  // The text, one line feed, flush. A text that ends in a line feed is
  // therefore followed by an empty line (in the operator's log: no empty
  // line).
  void logLine(std::string_view text);
  // A text, a signed count in plain decimal, an optional suffix, a line end.
  // The operator's log leaves out the per-receive "revData size :" lines
  // and sums up the "Bandwidth size : " ones once a minute.
  void logLine(std::string_view text, long long count,
               std::string_view suffix = {});
  // A text, a handle as an unsigned number, a line end. Not in the
  // operator's log.
  void logHandle(std::string_view text, std::uintptr_t handle);
  // The text alone: no line end and no flush of its own. The operator's
  // log writes it as a line of its own.
  void logBare(std::string_view text);

  // logLine(text); the operator's log adds who the line is about (see
  // loginDescription): "source login OK: address=... mountpoint=...".
  void logAbout(std::string_view text, std::string_view peer);
  // logLine(text) for an event a peer can repeat at will (a connection, a
  // failed login, an eviction); the operator's log names the address and
  // sums up a flood from it (see FloodSummary).
  void logFrom(std::string_view text, std::string_view address);
  // A line only the operator's log has; the classic console ignores it.
  void note(LogLevel level, std::string_view text);

  // Writes the operator's summaries that are due; the caster calls it every
  // second. flushAll writes them all (the caster is stopping).
  void flushDue();
  void flushAll();
  // Extra words for the operator's minute line about the relayed stream
  // (the RTCM messages it carried, say), of the one unnamed mountpoint...
  void setStreamDetail(std::function<std::string()> detail);
  // ...or of the mountpoint named (empty: the unnamed one).
  void setMountDetail(std::function<std::string(std::string_view mountpoint)> detail);

  bool operatorStyle() const { return operatorLog_ != nullptr; }
  // The operator's log's warnings and errors, also to sink (see
  // OperatorLog::setSevereSink); the classic console has no levels.
  void setSevereSink(OperatorLog::SevereSink sink) {
    if (operatorLog_) operatorLog_->setSevereSink(std::move(sink));
  }

  // While the caster serves, the lines one wake of its loop makes go out
  // in one write: holdLines(true) keeps them, releaseLines() writes them,
  // in order, and the caster calls it before every wait, so no line is
  // held while the caster sits idle. holdLines(false) releases too.
  void holdLines(bool hold);
  void releaseLines();

 private:
  template <typename Number>
  void appendNumber(Number number);
  void writeLine();
  void writeBare(std::string_view text);
  void forgetFailure();
  void reportToOperator(const Event& event);

  std::ostream& out_;
  std::string line_;
  bool holding_ = false;
  std::string held_;
  std::unique_ptr<OperatorLog> operatorLog_;
  // What the text calls' "Bandwidth size : " lines relayed, standing in for
  // a mountpoint's byte figure.
  std::uint64_t textFannedOut_ = 0;
};

}  // namespace corvanel
