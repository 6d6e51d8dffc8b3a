#include "protocol/gnss/conversion/observation_conversion.h"

#include <cmath>
#include <vector>

#include "protocol/gnss/conversion/legacy_observations.h"

namespace corvanel {
namespace {

std::uint32_t signalKey(GnssSystem system, unsigned satellite, unsigned signal) {
  return static_cast<std::uint32_t>(system) << 16 | satellite << 8 | signal;
}

// The indicator to send: a loss of lock the source showed (its lock time
// went down) must show after the conversion too, so where the coarser
// indicator would not go down it is sent as 0 (a decoder takes two zeros
// in a row for a loss as well).
unsigned keptIndicator(SignalLock& lock, bool seen, bool lost, unsigned indicator) {
  if (seen && lost && indicator >= lock.sentIndicator) indicator = 0;
  lock.sentIndicator = indicator;
  return indicator;
}

// Signals in the order a legacy band takes them, with the code indicator
// each gets: GPS L1 C/A before P(Y); L2 P(Y) (semi-codeless W first) before
// L2C; GLONASS C/A before P on both bands.
struct BandSignal {
  unsigned signal;
  unsigned code;
};
constexpr BandSignal kGpsL1[] = {{2, 0}, {3, 1}, {4, 1}};
constexpr BandSignal kGpsL2[] = {{10, 3}, {9, 1}, {16, 0}, {17, 0}, {15, 0}};
constexpr BandSignal kGlonassL1[] = {{2, 0}, {3, 1}};
constexpr BandSignal kGlonassL2[] = {{8, 0}, {9, 1}};

template <std::size_t N>
const MsmCell* pick(const std::vector<const MsmCell*>& cells, const BandSignal (&order)[N],
                    unsigned& code) {
  for (const BandSignal& wanted : order)
    for (const MsmCell* cell : cells)
      if (cell->signal == wanted.signal) {
        code = wanted.code;
        return cell;
      }
  return nullptr;
}

constexpr double kLight = 299792458.0;
// The phase minus the L1 range a 20-bit field of 0.0005 m holds, with room
// for the drift between code and carrier until the next epoch.
constexpr double kMostPhaseOffset = 262.0;

}  // namespace

std::string MsmToMsm4::convert(const MsmMessage& message) {
  MsmMessage converted = message;
  for (MsmCell& cell : converted.cells) {
    const unsigned id = message.satellites[cell.satellite].id;
    auto [at, added] = locks_.try_emplace(signalKey(message.kind.system, id, cell.signal));
    SignalLock& lock = at->second;
    const bool lost = cell.lockMs < lock.sourceLockMs;
    lock.sourceLockMs = cell.lockMs;
    cell.lockMs = msmLockMs(keptIndicator(lock, !added, lost, msmLockIndicator(cell.lockMs)));
  }
  return encodeMsm(converted, 4);
}

std::optional<std::string> MsmToLegacy::convert(const MsmMessage& message,
                                                const GlonassChannels& channels) {
  const bool glonass = message.kind.system == GnssSystem::glonass;
  if (!glonass && message.kind.system != GnssSystem::gps) return std::nullopt;
  LegacyObservations legacy;
  legacy.glonass = glonass;
  legacy.station = message.station;
  legacy.epoch = glonass ? message.epoch & 0x7FFFFFF : message.epoch;
  legacy.moreFollow = message.moreFollow;
  legacy.smoothing = message.smoothing;
  legacy.smoothingInterval = message.smoothingInterval;
  const double modulus = glonass ? kGlonassRangeModulus : kGpsRangeModulus;
  for (std::size_t s = 0; s < message.satellites.size(); ++s) {
    const MsmSatellite& satellite = message.satellites[s];
    if (glonass && satellite.id > 24) continue;
    std::optional<int> channel;
    if (glonass) {
      channel = satellite.extendedInfo <= 13 ? std::optional<int>(int(satellite.extendedInfo) - 7)
                                             : channels[satellite.id];
      if (!channel) continue;
    }
    std::vector<const MsmCell*> cells;
    for (const MsmCell& cell : message.cells)
      if (cell.satellite == s) cells.push_back(&cell);
    LegacySatellite out;
    out.id = satellite.id;
    out.channel = channel.value_or(0);
    unsigned code1 = 0;
    const MsmCell* l1 = glonass ? pick(cells, kGlonassL1, code1) : pick(cells, kGpsL1, code1);
    if (!l1) continue;
    std::optional<double> range1 = msmPseudorangeMetres(message, *l1);
    if (!range1) continue;
    const double whole = std::floor(*range1 / modulus);
    const auto range1Units = static_cast<std::int32_t>(std::llround((*range1 - whole * modulus) / 0.02));
    const double sentRange1 = range1Units * 0.02 + whole * modulus;
    out.ambiguity = static_cast<unsigned>(whole);
    const double l1Frequency = glonass ? 1602e6 + out.channel * 562500.0 : 1575.42e6;
    const double l2Frequency = glonass ? 1246e6 + out.channel * 437500.0 : 1227.60e6;

    auto band = [&](const MsmCell& cell, unsigned code, double frequency, unsigned bandNumber) {
      LegacyBand result;
      result.code = code;
      result.cnr = (cell.cnr + 2) / 4;
      auto [at, added] =
          locks_.try_emplace(signalKey(message.kind.system, satellite.id, bandNumber));
      SignalLock& lock = at->second;
      bool lost = cell.lockMs < lock.sourceLockMs;
      lock.sourceLockMs = cell.lockMs;
      if (added || lost) {
        lock.cyclesChosen = false;
        lock.lockStartMs = 0;
      }
      if (std::optional<double> phase = msmPhaseMetres(message, cell)) {
        const double wavelength = kLight / frequency;
        double offset = *phase - static_cast<double>(lock.cycles) * wavelength - sentRange1;
        if (!lock.cyclesChosen || std::fabs(offset) > kMostPhaseOffset) {
          // Past what the field holds: a new lock period of the
          // conversion's own, which the decoder must see as one.
          if (lock.cyclesChosen) {
            lost = true;
            lock.lockStartMs = cell.lockMs;
          }
          lock.cycles = std::llround((*phase - sentRange1) / wavelength);
          lock.cyclesChosen = true;
          offset = *phase - static_cast<double>(lock.cycles) * wavelength - sentRange1;
        }
        result.phaseMinusRange = static_cast<std::int32_t>(std::llround(offset / 0.0005));
      }
      const std::uint32_t seconds = (cell.lockMs - lock.lockStartMs) / 1000;
      result.lock = keptIndicator(lock, !added, lost, legacyLockIndicator(seconds));
      return result;
    };
    out.l1 = band(*l1, code1, l1Frequency, 1);
    out.l1.range = range1Units;
    unsigned code2 = 0;
    const MsmCell* l2 = glonass ? pick(cells, kGlonassL2, code2) : pick(cells, kGpsL2, code2);
    if (l2) {
      LegacyBand second = band(*l2, code2, l2Frequency, 2);
      if (std::optional<double> range2 = msmPseudorangeMetres(message, *l2)) {
        const long long difference = std::llround((*range2 - sentRange1) / 0.02);
        if (difference > -8192 && difference < 8192)
          second.range = static_cast<std::int32_t>(difference);
      }
      out.l2 = second;
    }
    legacy.satellites.push_back(out);
  }
  if (legacy.satellites.empty()) return std::nullopt;
  return encodeLegacyObservations(legacy);
}

}  // namespace corvanel
