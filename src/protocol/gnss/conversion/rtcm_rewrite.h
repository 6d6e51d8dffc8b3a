// A derived stream made from a base's as it arrives: whole frames only,
// each checked; observations converted (to MSM4, or to the legacy 1004 and
// 1012), message types kept, dropped and thinned, and the antenna's
// description added. Pure: the caller gives the bytes and the time, and
// one rewriter serves every rover of its stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/gnss/conversion/observation_conversion.h"
#include "protocol/gnss/conversion/station_messages.h"

namespace corvanel {

struct RewriteRules {
  enum class Messages { asSent, msm4, legacy };
  Messages messages = Messages::asSent;
  // Types kept after the conversion (empty: all) and dropped.
  std::set<unsigned> keep;
  std::set<unsigned> drop;
  // At most one message of a type per so many seconds.
  std::map<unsigned, int> intervalSeconds;
  // The height 1006 gives, in metres, in the legacy form.
  double antennaHeight = 0;
  // Sent as 1008 (and, with a receiver, 1033) after each 1005 or 1006 and
  // at least every 10 s; the base's own descriptors are dropped then.
  std::optional<AntennaDescription> antenna;
};

class RtcmRewriter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kAntennaEvery{10};

  explicit RtcmRewriter(RewriteRules rules) : rules_(std::move(rules)) {}

  // Follows the next bytes of the source's stream, seen at now, and adds
  // the derived stream's bytes, whole frames only, to out.
  void feed(std::string_view bytes, TimePoint now, std::string& out);

  // Frames taken, and what was dropped as not fit for a derived stream.
  struct Counts {
    std::uint64_t frames = 0;
    std::uint64_t crcErrors = 0;
    std::uint64_t undecodable = 0;
    std::uint64_t bytesOutsideFrames = 0;
    std::uint64_t epochsConverted = 0;
  };
  const Counts& counts() const { return counts_; }

  // A new source: what the last one left unfinished (a frame cut short, an
  // epoch not closed) is forgotten; the counts and the signals' lock
  // records stay.
  void restart() {
    pending_.clear();
    held_.clear();
  }
  std::uint64_t invalidFrames() const { return counts_.crcErrors + counts_.undecodable; }

 private:
  void takeFrame(std::string_view payload, TimePoint now, std::string& out);
  // An observation message for the epoch being gathered; its multiple
  // message bit is set again once the epoch's last one is known.
  void hold(std::string payload, TimePoint now);
  void flushEpoch(TimePoint now, std::string& out);
  void emit(std::string_view payload, TimePoint now, std::string& out);
  bool passes(unsigned type, TimePoint now);
  void sendAntenna(TimePoint now, std::string& out);

  RewriteRules rules_;
  std::string pending_;  // bytes not yet decided on
  std::vector<std::string> held_;
  std::map<unsigned, TimePoint> lastSent_;
  std::optional<TimePoint> lastAntenna_;
  std::optional<unsigned> station_;
  GlonassChannels channels_{};
  MsmToMsm4 toMsm4_;
  MsmToLegacy toLegacy_;
  Counts counts_;
};

// Whether a type is an observation message (legacy GPS or GLONASS, or
// MSM), and where its multiple message bit is.
std::optional<std::size_t> moreFollowBit(unsigned type);

}  // namespace corvanel
