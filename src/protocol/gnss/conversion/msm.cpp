/*
 * Converts MSM4 to MSM7 payloads to and from one message structure that holds values in the finer
 * units of MSM6 and MSM7, whichever number they came in. Decoding reads the header and masks,
 * builds the satellite and cell lists from them, then fills those lists field by field; encoding
 * walks the same order back and rounds where the chosen number is coarser. The lock time helpers
 * serve both directions. The metre functions join a satellite's rough range with a cell's fine
 * part.
 */
#include "protocol/gnss/conversion/msm.h"

#include <algorithm>
#include <cmath>

#include "protocol/gnss/conversion/rtcm_bits.h"

namespace corvanel {
namespace {

// Indexed by the value of GnssSystem, so the order here must follow that enum.
constexpr unsigned kFirstMsm[] = {1071, 1081, 1091, 1101, 1111, 1121, 1131};
constexpr std::size_t kHeaderBits = 169;  // up to and with the two masks

// Field widths of one satellite and one cell in each MSM number.
struct Layout {
  unsigned satelliteBits;
  unsigned cellBits;
  bool extended;   // MSM5 and MSM7: extended info, rates
  bool fine;       // MSM6 and MSM7: the finer fields
};

// Any number but 4, 5 or 6 gets the MSM7 layout, so callers must keep 1 to 3 out.
Layout layoutOf(unsigned number) {
  switch (number) {
    case 4: return {18, 48, false, false};
    case 5: return {36, 63, true, false};
    case 6: return {18, 65, false, true};
    default: return {36, 80, true, true};
  }
}

unsigned bitWidth(std::uint32_t value) {
  unsigned width = 0;
  for (; value; value >>= 1) ++width;
  return width;
}

// Rounds halves away from zero, alike for both signs: 48 by 32 gives 2 and -48 gives -2.
std::int64_t roundedDivision(std::int64_t value, std::int64_t by) {
  return value >= 0 ? (value + by / 2) / by : -((-value + by / 2) / by);
}

// The symmetric bound keeps a real value off the field's most negative one, which means absent.
std::int64_t clamp(std::int64_t value, std::int64_t bound) {
  return std::max(-bound, std::min(bound, value));
}

}  // namespace

// Each system owns seven types in a block of ten: 1077 is number 7 of the first system, while 1078
// to 1080 belong to none.
std::optional<MsmKind> msmKind(unsigned type) {
  for (unsigned system = 0; system < std::size(kFirstMsm); ++system) {
    if (type >= kFirstMsm[system] && type < kFirstMsm[system] + 7)
      return MsmKind{static_cast<GnssSystem>(system), type - kFirstMsm[system] + 1};
  }
  return std::nullopt;
}

unsigned msmType(GnssSystem system, unsigned number) {
  return kFirstMsm[static_cast<unsigned>(system)] + number - 1;
}

// The least lock time the indicator stands for: 1 gives 32 ms, and each step up to 15 doubles it.
std::uint32_t msmLockMs(unsigned indicator) {
  return indicator == 0 ? 0 : std::uint32_t{1} << (std::min(indicator, 15u) + 4);
}

// Rounds down to a power of two: 100 is seven bits wide, so it gives 7 - 5 = 2, which reads back
// as 64 ms.
unsigned msmLockIndicator(std::uint32_t lockMs) {
  if (lockMs < 32) return 0;
  return std::min(15u, bitWidth(lockMs) - 5);
}

// Beyond 63, each band of 32 indicators doubles the step. Indicator 100 lies in band 1, four
// places in: 128 + 4 * 4 = 144 ms.
std::uint32_t msmExtendedLockMs(unsigned indicator) {
  if (indicator < 64) return indicator;
  indicator = std::min(indicator, 704u);
  const unsigned band = (indicator - 64) / 32;
  return (std::uint32_t{64} << band) + (indicator - 64 - 32 * band) * (std::uint32_t{2} << band);
}

// The inverse, rounding down: 144 / 64 = 2 puts it in band 1, and 64 + 32 + (16 >> 2) = 100. From
// band 20 on, the indicator stays at 704.
unsigned msmExtendedLockIndicator(std::uint32_t lockMs) {
  if (lockMs < 64) return lockMs;
  const unsigned band = bitWidth(lockMs / 64) - 1;
  if (band >= 20) return 704;
  return 64 + 32 * band + ((lockMs - (std::uint32_t{64} << band)) >> (band + 1));
}

std::optional<MsmMessage> decodeMsm(std::string_view payload) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
  RtcmBitReader bits(bytes, payload.size());
  if (!bits.has(kHeaderBits)) return std::nullopt;
  MsmMessage message;
  std::optional<MsmKind> kind = msmKind(static_cast<unsigned>(bits.u(12)));
  if (!kind || kind->number < 4) return std::nullopt;
  message.kind = *kind;
  message.station = static_cast<unsigned>(bits.u(12));
  message.epoch = static_cast<std::uint32_t>(bits.u(30));
  message.moreFollow = bits.u(1) != 0;
  message.iods = static_cast<unsigned>(bits.u(3));
  // These bits are not kept; the encoder writes zeros in their place.
  bits.skip(7);
  message.clockSteering = static_cast<unsigned>(bits.u(2));
  message.externalClock = static_cast<unsigned>(bits.u(2));
  message.smoothing = bits.u(1) != 0;
  message.smoothingInterval = static_cast<unsigned>(bits.u(3));
  const std::uint64_t satelliteMask = bits.u(64);
  const auto signalMask = static_cast<std::uint32_t>(bits.u(32));
  std::vector<unsigned> signals;
  // The masks count from their highest bit, so signal 1 is bit 31 and satellite 1 is bit 63.
  // Walking upward leaves both lists in ascending order, which the cell mask relies on.
  for (unsigned signal = 1; signal <= 32; ++signal)
    if (signalMask >> (32 - signal) & 1u) signals.push_back(signal);
  for (unsigned id = 1; id <= 64; ++id)
    if (satelliteMask >> (64 - id) & 1u) {
      MsmSatellite satellite;
      satellite.id = id;
      message.satellites.push_back(satellite);
    }
  const std::size_t satellites = message.satellites.size();
  // The cell mask has one bit for each pair of satellite and signal, 64 at most. Its length is
  // known only now, so it needs its own check.
  if (satellites * signals.size() > 64 || !bits.has(satellites * signals.size()))
    return std::nullopt;
  for (std::size_t s = 0; s < satellites; ++s)
    for (unsigned signal : signals)
      if (bits.u(1)) {
        // The cell keeps the satellite's index in the list, not its id.
        MsmCell cell;
        cell.satellite = s;
        cell.signal = signal;
        message.cells.push_back(cell);
      }
  const Layout layout = layoutOf(kind->number);
  // One check covers all the reads that follow. An MSM7 with 8 satellites and 16 cells needs 8 *
  // 36 + 16 * 80 = 1568 bits.
  if (!bits.has(satellites * layout.satelliteBits + message.cells.size() * layout.cellBits))
    return std::nullopt;
  for (MsmSatellite& satellite : message.satellites)
    satellite.wholeMs = static_cast<unsigned>(bits.u(8));
  if (layout.extended)
    for (MsmSatellite& satellite : message.satellites)
      satellite.extendedInfo = static_cast<unsigned>(bits.u(4));
  for (MsmSatellite& satellite : message.satellites)
    satellite.fractionMs = static_cast<unsigned>(bits.u(10));
  if (layout.extended)
    for (MsmSatellite& satellite : message.satellites)
      satellite.rangeRate = static_cast<std::int32_t>(bits.s(14));
  // Each field is given for every cell before the next field starts.
  const unsigned rangeBits = layout.fine ? 20 : 15;
  const unsigned phaseBits = layout.fine ? 24 : 22;
  for (MsmCell& cell : message.cells) {
    // The field's lowest value, -16384 in 15 bits, leaves the range unset. Other coarse values are
    // scaled by 32 into the 20-bit field's unit.
    std::int64_t value = bits.s(rangeBits);
    if (value != -(std::int64_t{1} << (rangeBits - 1)))
      cell.pseudorange = layout.fine ? value : value * 32;
  }
  for (MsmCell& cell : message.cells) {
    // The same rule for phase, where the coarse unit is four times the fine one.
    std::int64_t value = bits.s(phaseBits);
    if (value != -(std::int64_t{1} << (phaseBits - 1)))
      cell.phase = layout.fine ? value : value * 4;
  }
  for (MsmCell& cell : message.cells)
    cell.lockMs = layout.fine ? msmExtendedLockMs(static_cast<unsigned>(bits.u(10)))
                              : msmLockMs(static_cast<unsigned>(bits.u(4)));
  for (MsmCell& cell : message.cells) cell.halfCycle = bits.u(1) != 0;
  for (MsmCell& cell : message.cells)
    cell.cnr = layout.fine ? static_cast<unsigned>(bits.u(10))
                           : static_cast<unsigned>(bits.u(6)) * 16;
  if (layout.extended) {
    for (MsmCell& cell : message.cells) {
      std::int64_t value = bits.s(15);
      if (value != -16384) cell.phaseRate = static_cast<std::int32_t>(value);
    }
  }
  return message;
}

// Takes number 4 to 7, whatever number the message was decoded from. Satellites must stand in
// ascending id order, with ids from 1 to 64, and cells in order of satellite, then signal, because
// the masks carry no other order.
std::string encodeMsm(const MsmMessage& message, unsigned number) {
  const Layout layout = layoutOf(number);
  RtcmBitWriter bits;
  bits.u(msmType(message.kind.system, number), 12);
  bits.u(message.station, 12);
  bits.u(message.epoch, 30);
  bits.u(message.moreFollow ? 1 : 0, 1);
  bits.u(message.iods, 3);
  bits.u(0, 7);
  bits.u(message.clockSteering, 2);
  bits.u(message.externalClock, 2);
  bits.u(message.smoothing ? 1 : 0, 1);
  bits.u(message.smoothingInterval, 3);
  std::uint64_t satelliteMask = 0;
  for (const MsmSatellite& satellite : message.satellites)
    satelliteMask |= std::uint64_t{1} << (64 - satellite.id);
  std::uint32_t signalMask = 0;
  // The union of the signals of all cells; a satellite lacking one of them gets a 0 in the cell
  // mask.
  for (const MsmCell& cell : message.cells) signalMask |= std::uint32_t{1} << (32 - cell.signal);
  bits.u(satelliteMask, 64);
  bits.u(signalMask, 32);
  std::size_t next = 0;
  for (std::size_t s = 0; s < message.satellites.size(); ++s) {
    for (unsigned signal = 1; signal <= 32; ++signal) {
      if (!(signalMask >> (32 - signal) & 1u)) continue;
      // Cells are matched in step with the mask, so a cell out of order would hold back those
      // after it while their fields are still written below.
      const bool present = next < message.cells.size() && message.cells[next].satellite == s &&
                           message.cells[next].signal == signal;
      bits.u(present ? 1 : 0, 1);
      if (present) ++next;
    }
  }
  for (const MsmSatellite& satellite : message.satellites) bits.u(satellite.wholeMs, 8);
  if (layout.extended)
    for (const MsmSatellite& satellite : message.satellites) bits.u(satellite.extendedInfo, 4);
  for (const MsmSatellite& satellite : message.satellites) bits.u(satellite.fractionMs, 10);
  if (layout.extended)
    for (const MsmSatellite& satellite : message.satellites) bits.s(satellite.rangeRate, 14);
  for (const MsmCell& cell : message.cells) {
    // An absent range gets the lowest value. In the coarse layout 1000 becomes (1000 + 16) / 32 =
    // 31, clamped only after rounding.
    if (layout.fine)
      bits.s(cell.pseudorange ? clamp(*cell.pseudorange, 524287) : -524288, 20);
    else
      bits.s(cell.pseudorange ? clamp(roundedDivision(*cell.pseudorange, 32), 16383) : -16384,
             15);
  }
  for (const MsmCell& cell : message.cells) {
    if (layout.fine)
      bits.s(cell.phase ? clamp(*cell.phase, 8388607) : -8388608, 24);
    else
      bits.s(cell.phase ? clamp(roundedDivision(*cell.phase, 4), 2097151) : -2097152, 22);
  }
  // Both indicators round down, so the message does not claim a longer lock than the cell had.
  for (const MsmCell& cell : message.cells) {
    if (layout.fine)
      bits.u(msmExtendedLockIndicator(cell.lockMs), 10);
    else
      bits.u(msmLockIndicator(cell.lockMs), 4);
  }
  for (const MsmCell& cell : message.cells) bits.u(cell.halfCycle ? 1 : 0, 1);
  for (const MsmCell& cell : message.cells) {
    // The coarse field counts in sixteens, rounded to the nearest: 725 gives 733 / 16 = 45, which
    // decodes as 720.
    if (layout.fine)
      bits.u(std::min(cell.cnr, 1023u), 10);
    else
      bits.u(std::min((cell.cnr + 8) / 16, 63u), 6);
  }
  if (layout.extended)
    for (const MsmCell& cell : message.cells) bits.s(cell.phaseRate.value_or(-16384), 15);
  return bits.bytes();
}

// The cell must come from this message, since it holds an index into its satellites. A whole part
// of 255 marks the rough range as not given. Whole 70 and fraction 512 make 70.5 ms, to which the
// cell adds units of 2^-29 ms.
std::optional<double> msmPseudorangeMetres(const MsmMessage& message, const MsmCell& cell) {
  const MsmSatellite& satellite = message.satellites[cell.satellite];
  if (satellite.wholeMs == 255 || !cell.pseudorange) return std::nullopt;
  const double ms = satellite.wholeMs + satellite.fractionMs / 1024.0 +
                    std::ldexp(static_cast<double>(*cell.pseudorange), -29);
  return ms * kLightMsMetres;
}

std::optional<double> msmPhaseMetres(const MsmMessage& message, const MsmCell& cell) {
  const MsmSatellite& satellite = message.satellites[cell.satellite];
  if (satellite.wholeMs == 255 || !cell.phase) return std::nullopt;
  // Phase shares the rough range, but its fine part is in units of 2^-31 ms.
  const double ms = satellite.wholeMs + satellite.fractionMs / 1024.0 +
                    std::ldexp(static_cast<double>(*cell.phase), -31);
  return ms * kLightMsMetres;
}

}  // namespace corvanel
