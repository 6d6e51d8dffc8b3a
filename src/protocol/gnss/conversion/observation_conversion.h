// MSM observations rewritten for receivers that cannot take them: as MSM4,
// or as the legacy 1004 and 1012. Each conversion keeps, per satellite and
// signal, what the next epoch needs: the lock time last seen, so a loss of
// lock still shows once the coarser indicator would hide it, and for the
// legacy messages the whole cycles taken off the phase, chosen again only
// where a lock period starts (never within one).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "protocol/gnss/conversion/msm.h"

namespace corvanel {

// What a signal's lock looked like at its last epoch.
struct SignalLock {
  std::uint32_t sourceLockMs = 0;
  unsigned sentIndicator = 0;
  // Legacy only: the whole cycles taken off the phase, and the source's
  // lock time when the conversion started its own lock period.
  std::int64_t cycles = 0;
  bool cyclesChosen = false;
  std::uint32_t lockStartMs = 0;
};

class MsmToMsm4 {
 public:
  // The MSM4 payload for an MSM5, 6 or 7.
  std::string convert(const MsmMessage& message);

 private:
  std::unordered_map<std::uint32_t, SignalLock> locks_;
};

// GLONASS frequency channels (-7 to 6) by slot, learnt from MSM5/7's
// extended information and from 1020 ephemerides.
using GlonassChannels = std::array<std::optional<int>, 25>;

class MsmToLegacy {
 public:
  // The 1004 for a GPS MSM or the 1012 for a GLONASS one; nothing for
  // another system's or one without an L1 signal to carry. A GLONASS
  // satellite whose channel is unknown is left out.
  std::optional<std::string> convert(const MsmMessage& message,
                                     const GlonassChannels& channels);

 private:
  std::unordered_map<std::uint32_t, SignalLock> locks_;
};

}  // namespace corvanel
