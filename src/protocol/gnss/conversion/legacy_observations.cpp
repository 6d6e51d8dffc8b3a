/*
 * Packs GPS or GLONASS observations into one 1004 or 1012 payload: a header, then for each
 * satellite its id, an L1 block and an L2 block, both laid down by one band writer. The lock time
 * conversions stand apart: the encoder writes the indicator it is given, so seconds must be
 * converted beforehand.
 */
#include "protocol/gnss/conversion/legacy_observations.h"

#include <algorithm>

#include "protocol/gnss/conversion/rtcm_bits.h"

namespace corvanel {
namespace {

// The most negative value of a signed field, 20 bits here and 14 below, says that nothing was
// given.
constexpr std::int32_t kNoPhase = -(1 << 19);
constexpr std::int32_t kNoRangeDifference = -(1 << 13);

void writeBand(RtcmBitWriter& bits, const LegacyBand& band, bool glonass, bool l1,
               unsigned ambiguity, int channel) {
  if (l1) {
    bits.u(band.code, 1);
    // Shifts channels -7 to 6 up to 0 to 13 for an unsigned field.
    if (glonass) bits.u(static_cast<unsigned>(channel + 7), 5);
    bits.u(static_cast<std::uint32_t>(band.range.value_or(0)),
           glonass ? 25 : 24);
  } else {
    bits.u(band.code, 2);
    bits.s(band.range.value_or(kNoRangeDifference), 14);
  }
  bits.s(band.phaseMinusRange.value_or(kNoPhase), 20);
  bits.u(band.lock, 7);
  if (l1) bits.u(ambiguity, glonass ? 7 : 8);
  bits.u(std::min(band.cnr, 255u), 8);
}

}  // namespace

// The step doubles from band to band and the offsets make the bands meet: 100 s gives (100 + 120)
// / 4 = 55, and the inverse gives back 4 * 55 - 120 = 100.
unsigned legacyLockIndicator(std::uint32_t seconds) {
  if (seconds < 24) return seconds;
  if (seconds < 72) return (seconds + 24) / 2;
  if (seconds < 168) return (seconds + 120) / 4;
  if (seconds < 360) return (seconds + 408) / 8;
  if (seconds < 744) return (seconds + 1176) / 16;
  if (seconds < 937) return (seconds + 3096) / 32;
  return 127;
}

std::uint32_t legacyLockSeconds(unsigned indicator) {
  if (indicator < 24) return indicator;
  if (indicator < 48) return 2 * indicator - 24;
  if (indicator < 72) return 4 * indicator - 120;
  if (indicator < 96) return 8 * indicator - 408;
  if (indicator < 120) return 16 * indicator - 1176;
  if (indicator < 127) return 32 * indicator - 3096;
  return 937;
}

std::string encodeLegacyObservations(const LegacyObservations& observations) {
  const bool glonass = observations.glonass;
  const std::size_t count = std::min<std::size_t>(observations.satellites.size(), 31);
  RtcmBitWriter bits;
  bits.u(glonass ? 1012 : 1004, 12);
  bits.u(observations.station, 12);
  bits.u(observations.epoch, glonass ? 27 : 30);
  bits.u(observations.moreFollow ? 1 : 0, 1);
  bits.u(count, 5);
  bits.u(observations.smoothing ? 1 : 0, 1);
  bits.u(observations.smoothingInterval, 3);
  for (std::size_t i = 0; i < count; ++i) {
    const LegacySatellite& satellite = observations.satellites[i];
    bits.u(satellite.id, 6);
    writeBand(bits, satellite.l1, glonass, true, satellite.ambiguity, satellite.channel);
    // A missing L2 still takes its 51 bits, so the satellite blocks of a message keep one length.
    LegacyBand none;
    writeBand(bits, satellite.l2.value_or(none), glonass, false, 0, 0);
  }
  return bits.bytes();
}

}  // namespace corvanel
