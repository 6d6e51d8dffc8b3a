// The legacy observation messages older receivers take: 1004 (GPS L1 and
// L2) and 1012 (GLONASS L1 and L2, with each satellite's frequency
// channel). Pure and table-tested: the fields here are the message's own,
// in its own units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vector>

namespace corvanel {

struct LegacyBand {
  unsigned code = 0;  // the code indicator
  // L1: the pseudorange modulo one light millisecond (GPS) or two
  // (GLONASS), 0.02 m; L2: its difference to L1's, 0.02 m.
  std::optional<std::int32_t> range;
  std::optional<std::int32_t> phaseMinusRange;  // 0.0005 m, against L1's range
  unsigned lock = 0;       // the 7-bit lock time indicator
  unsigned cnr = 0;        // 0.25 dB-Hz; 0: not given
};

struct LegacySatellite {
  unsigned id = 0;       // GPS PRN or GLONASS slot
  int channel = 0;       // GLONASS frequency channel, -7 to 6
  unsigned ambiguity = 0;  // L1's whole (double for GLONASS) light milliseconds
  LegacyBand l1;
  std::optional<LegacyBand> l2;
};

struct LegacyObservations {
  bool glonass = false;  // 1012; else 1004
  unsigned station = 0;
  std::uint32_t epoch = 0;  // GPS: ms of the week; GLONASS: ms of the day
  bool moreFollow = false;
  bool smoothing = false;
  unsigned smoothingInterval = 0;
  std::vector<LegacySatellite> satellites;
};

// The bit of the synchronous GNSS flag in 1004 and in 1012.
constexpr std::size_t kGpsLegacyMoreFollowBit = 54;
constexpr std::size_t kGlonassLegacyMoreFollowBit = 51;

// The 1004 or 1012 payload; at most 31 satellites are carried.
std::string encodeLegacyObservations(const LegacyObservations& observations);

// The 7-bit lock time indicator for a lock time in whole seconds, and the
// least lock time an indicator stands for.
unsigned legacyLockIndicator(std::uint32_t seconds);
std::uint32_t legacyLockSeconds(unsigned indicator);

// One light millisecond and GLONASS's two, in metres: the pseudorange's
// modulus.
constexpr double kGpsRangeModulus = 299792.458;
constexpr double kGlonassRangeModulus = 599584.916;

}  // namespace corvanel
