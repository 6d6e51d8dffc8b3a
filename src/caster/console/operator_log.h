// The operator's log: one line per event, each stamped with its UTC time
// or, under systemd, started with its journal priority; floods summed up
// per address and minute, the relayed bytes once a minute.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "caster/console/flood_summary.h"

namespace corvanel {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The level of a console line, by what it says: start-up and socket
// failures are errors; refused, failed, timed-out or broken peers and a
// source that went are warnings; the rest is information.
LogLevel levelOfLine(std::string_view text);

// A console line as the operator's log writes it: without its trailing
// line ends, a few wordings made plain.
std::string operatorTextOf(std::string_view text);

// "2026-12-15T16:11:07.123Z".
std::string isoTimestamp(std::chrono::system_clock::time_point time);

class OperatorLog {
 public:
  // journal: the output is journald's (JOURNAL_STREAM was set), which
  // stamps lines itself and reads a priority at their start.
  OperatorLog(std::ostream& out, bool journal, WallClock clock);

  void write(LogLevel level, std::string_view text);
  // A line about one address; see FloodSummary.
  void writeFrom(std::string_view address, std::string_view text);
  // Bytes the relay passed on, written up once a minute.
  void countRelayed(long long bytes);
  // Extra words for the minute's relay line (what the stream carried).
  void setStreamDetail(std::function<std::string()> detail);
  // Writes the summaries whose minute has ended.
  void flushDue();
  // Writes every summary still open.
  void flushAll();

 private:
  struct RelayTally {
    bool open = false;
    long long bytes = 0;
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point last;
  };

  void emit(LogLevel level, std::string_view text,
            std::chrono::system_clock::time_point now);
  void writeRelayed(std::chrono::system_clock::time_point now);

  std::ostream& out_;
  bool journal_;
  WallClock clock_;
  FloodSummary floods_;
  RelayTally relayed_;
  std::function<std::string()> streamDetail_;
  std::string line_;
};

}  // namespace corvanel
