// The operator's log: one line per event, each stamped with its UTC time
// or, under systemd, started with its journal priority; floods summed up
// per address and minute, the relayed bytes once a minute.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include <vector>

#include "caster/console/events.h"
#include "caster/console/flood_summary.h"

namespace corvanel {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// "2026-12-15T16:11:07.123Z".
std::string isoTimestamp(std::chrono::system_clock::time_point time);

class OperatorLog {
 public:
  // journal: the output is journald's (JOURNAL_STREAM was set), which
  // stamps lines itself and reads a priority at their start.
  OperatorLog(std::ostream& out, bool journal, WallClock clock);

  void write(LogLevel level, std::string_view text);
  // A line of the kind about one address; a flood of one kind from it is
  // summed up (see FloodSummary).
  void writeFrom(EventKind kind, std::string_view address, std::string_view text);
  // A line of the kind about one mountpoint (empty: the unnamed one); a
  // flood of them (a base logging in and dropping over and over) is summed
  // up as an address's is.
  void writeAboutMount(EventKind kind, std::string_view mountpoint, std::string_view text);
  // A chunk of bytes the relay passed on from the mountpoint, written up
  // once a minute per mountpoint. figure is the mountpoint's own byte
  // count with the chunk in it: the minute's bytes are what that count
  // grew by, so they are the status page's and the metrics' bytes too.
  void countFannedOut(std::string_view mountpoint, long long bytes, std::uint64_t figure);
  // Extra words for a mountpoint's minute line (what its stream carried);
  // the name is empty for the one unnamed mountpoint.
  void setMountDetail(std::function<std::string(std::string_view mountpoint)> detail);
  // Writes the summaries whose minute has ended.
  void flushDue();
  // Writes every summary still open.
  void flushAll();
  // Also hands every warning and error line, as written, to sink: for a
  // service manager's own log (the Windows event log).
  using SevereSink = std::function<void(LogLevel level, std::string_view text)>;
  void setSevereSink(SevereSink sink) { severe_ = std::move(sink); }

 private:
  // One mountpoint's minute, open from its first chunk.
  struct MinuteTally {
    std::string mountpoint;
    std::uint64_t startFigure = 0;  // the figure before the minute's first chunk
    std::uint64_t lastFigure = 0;
    std::uint64_t earlier = 0;  // bytes of the minute's earlier sources
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point last;
  };

  void emit(LogLevel level, std::string_view text,
            std::chrono::system_clock::time_point now);
  void writeMinute(const MinuteTally& tally, std::chrono::system_clock::time_point now);

  std::ostream& out_;
  bool journal_;
  WallClock clock_;
  FloodSummary floods_;
  FloodSummary mountFloods_{"other mountpoints"};
  std::vector<MinuteTally> minutes_;  // the open minutes, oldest first
  std::function<std::string(std::string_view)> mountDetail_;
  SevereSink severe_;
  std::string line_;
};

}  // namespace corvanel
