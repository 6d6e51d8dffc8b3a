// Multiple Signal Messages (MSM4 to MSM7 of every system): decoded into
// one form at the finest resolution any of them carries, and encoded back
// at the resolution of the one asked for. Pure and table-tested.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel {

enum class GnssSystem { gps, glonass, galileo, sbas, qzss, beidou, navic };

// The system an MSM type belongs to and its number (1 to 7); nothing for
// a type that is no MSM.
struct MsmKind {
  GnssSystem system;
  unsigned number;
};
std::optional<MsmKind> msmKind(unsigned type);
unsigned msmType(GnssSystem system, unsigned number);

// One satellite's rough range and, from MSM5 and MSM7, its extended
// information (GLONASS: frequency channel + 7) and rough range rate.
struct MsmSatellite {
  unsigned id = 0;             // 1 to 64, as the satellite mask counts
  unsigned wholeMs = 255;      // 255: no range
  unsigned fractionMs = 0;     // 1/1024 ms
  unsigned extendedInfo = 15;  // 15 where not sent
  std::int32_t rangeRate = -8192;  // m/s; -8192: none
};

// One satellite's signal, at the finest resolution any MSM gives.
struct MsmCell {
  std::size_t satellite = 0;  // index into satellites
  unsigned signal = 0;        // 1 to 32, as the signal mask counts
  std::optional<std::int64_t> pseudorange;  // 2^-29 ms, beside the rough range
  std::optional<std::int64_t> phase;        // 2^-31 ms, beside the rough range
  std::uint32_t lockMs = 0;   // the least lock time its indicator stands for
  bool halfCycle = false;
  unsigned cnr = 0;           // 2^-4 dB-Hz; 0: not given
  std::optional<std::int32_t> phaseRate;  // 0.0001 m/s, beside the rough rate
};

struct MsmMessage {
  MsmKind kind{GnssSystem::gps, 4};
  unsigned station = 0;
  std::uint32_t epoch = 0;  // the 30 bits as sent (GLONASS: day and time of day)
  bool moreFollow = false;  // the multiple message bit
  unsigned iods = 0;
  unsigned clockSteering = 0;
  unsigned externalClock = 0;
  bool smoothing = false;
  unsigned smoothingInterval = 0;
  std::vector<MsmSatellite> satellites;  // in mask order
  std::vector<MsmCell> cells;            // satellite by satellite, signals in mask order
};

// The bit of the multiple message flag, the same in every MSM.
constexpr std::size_t kMsmMoreFollowBit = 54;

// Nothing for a payload that is no MSM4 to MSM7 or is cut short or
// inconsistent (more than 64 cells, a mask and a length that disagree).
std::optional<MsmMessage> decodeMsm(std::string_view payload);

// The payload of message as MSM number (4 to 7) of its system.
std::string encodeMsm(const MsmMessage& message, unsigned number);

// Lock time indicators: MSM4/5's 4-bit one and MSM6/7's 10-bit one, each
// to and from the least lock time it stands for.
std::uint32_t msmLockMs(unsigned indicator);
unsigned msmLockIndicator(std::uint32_t lockMs);
std::uint32_t msmExtendedLockMs(unsigned indicator);
unsigned msmExtendedLockIndicator(std::uint32_t lockMs);

// A light millisecond, in metres.
constexpr double kLightMsMetres = 299792.458;

// A cell's full pseudorange and phase in metres, nothing where not valid.
std::optional<double> msmPseudorangeMetres(const MsmMessage& message, const MsmCell& cell);
std::optional<double> msmPhaseMetres(const MsmMessage& message, const MsmCell& cell);

}  // namespace corvanel
