/*
 * Checks the conversion of MSM observations into 1004 and 1012 messages, and the building of 1006,
 * 1008 and 1033. Fixed messages are compared bit for bit with ones written by hand. Converted ones
 * are read back by readLegacy, which turns the fields into metres so that they can be held against
 * the source MSM cells. One converter must see the epochs in order, because the phase and lock
 * checks depend on what it sent for the same signal before.
 */
#include "protocol/gnss/conversion/legacy_observations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "protocol/gnss/conversion/observation_conversion.h"
#include "protocol/gnss/conversion/rtcm_bits.h"
#include "protocol/gnss/conversion/station_messages.h"
#include "protocol/gnss/synthetic_base.h"

namespace corvanel {
namespace {

// 1004 and 1012 read back the way a receiver reads them.
struct ReadBand {
  unsigned code = 0;
  double range = 0;  // metres; NAN: none
  double phase = 0;  // metres; NAN: none
  unsigned lock = 0;
  double cnr = 0;
};
struct ReadSatellite {
  unsigned id = 0;
  int channel = 0;
  ReadBand l1, l2;
};
struct ReadMessage {
  unsigned type = 0, station = 0;
  std::uint32_t epoch = 0;
  bool more = false;
  std::vector<ReadSatellite> satellites;
};

// Takes the fields strictly in wire order, so a width changed here shifts everything after it. It
// does no length check; callers pass it converter output.
ReadMessage readLegacy(const std::string& payload) {
  RtcmBitReader bits(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  ReadMessage message;
  message.type = static_cast<unsigned>(bits.u(12));
  const bool glonass = message.type == 1012;
  message.station = static_cast<unsigned>(bits.u(12));
  message.epoch = static_cast<std::uint32_t>(bits.u(glonass ? 27 : 30));
  message.more = bits.u(1);
  const auto count = static_cast<unsigned>(bits.u(5));
  // One bit and a three-bit field that the tests don't look at; the satellites start right behind
  // them.
  bits.skip(4);
  const double modulus = glonass ? kGlonassRangeModulus : kGpsRangeModulus;
  for (unsigned i = 0; i < count; ++i) {
    ReadSatellite sat;
    sat.id = static_cast<unsigned>(bits.u(6));
    sat.l1.code = static_cast<unsigned>(bits.u(1));
    // The channel is sent with 7 added to keep it unsigned: a raw 3 means channel -4. Only 1012
    // has this field.
    if (glonass) sat.channel = static_cast<int>(bits.u(5)) - 7;
    // Only the remainder within one modulus, in steps of 0.02 m. The count of whole moduli comes
    // after phase and lock, so the full range can't be formed yet.
    const double range = static_cast<double>(bits.u(glonass ? 25 : 24)) * 0.02;
    const std::int64_t phase1 = bits.s(20);
    sat.l1.lock = static_cast<unsigned>(bits.u(7));
    const double whole = static_cast<double>(bits.u(glonass ? 7 : 8)) * modulus;
    sat.l1.cnr = static_cast<double>(bits.u(8)) * 0.25;
    sat.l1.range = whole + range;
    // The most negative 20-bit value, -524288, marks a missing phase. Others are offsets from the
    // L1 range in 0.5 mm: -4321 is -2.1605 m.
    sat.l1.phase = phase1 == -(1 << 19) ? NAN : sat.l1.range + static_cast<double>(phase1) * 0.0005;
    sat.l2.code = static_cast<unsigned>(bits.u(2));
    const std::int64_t difference = bits.s(14);
    const std::int64_t phase2 = bits.s(20);
    sat.l2.lock = static_cast<unsigned>(bits.u(7));
    sat.l2.cnr = static_cast<double>(bits.u(8)) * 0.25;
    // L2 is sent as a difference from the L1 range: -123 puts it 2.46 m below. -8192, the lowest
    // 14-bit value, means no L2 range.
    sat.l2.range = difference == -(1 << 13) ? NAN : sat.l1.range + static_cast<double>(difference) * 0.02;
    // Relative to the L1 range as well, not to the L2 range just computed.
    sat.l2.phase = phase2 == -(1 << 19) ? NAN : sat.l1.range + static_cast<double>(phase2) * 0.0005;
    message.satellites.push_back(sat);
  }
  return message;
}

TEST(LegacyObservations, EncodesEachFieldWhereTheStandardPutsIt) {
  LegacyObservations gps;
  gps.station = 2003;
  gps.epoch = 262800000;
  gps.moreFollow = true;
  LegacySatellite sat;
  sat.id = 17;
  sat.ambiguity = 71;
  sat.l1 = {0, 12345678, -4321, 93, 180};
  sat.l2 = LegacyBand{3, -123, 55555, 12, 160};
  gps.satellites.push_back(sat);
  // Written out by hand rather than read back with readLegacy, so a mistake shared by encoder and
  // reader can't hide.
  RtcmBitWriter expected;
  expected.u(1004, 12).u(2003, 12).u(262800000, 30).u(1, 1).u(1, 5).u(0, 1).u(0, 3);
  expected.u(17, 6).u(0, 1).u(12345678, 24).s(-4321, 20).u(93, 7).u(71, 8).u(180, 8);
  expected.u(3, 2).s(-123, 14).s(55555, 20).u(12, 7).u(160, 8);
  EXPECT_EQ(encodeLegacyObservations(gps), expected.bytes());

  LegacyObservations glonass;
  glonass.glonass = true;
  glonass.station = 2003;
  glonass.epoch = 3600000;
  sat.channel = -4;
  sat.ambiguity = 35;
  sat.l2.reset();
  glonass.satellites.push_back(sat);
  // The 1012 layout differs in width from 1004: 27 bits of epoch, 25 of range, 7 of ambiguity, and
  // the channel -4 goes out as 3 ahead of the range.
  RtcmBitWriter expected1012;
  expected1012.u(1012, 12).u(2003, 12).u(3600000, 27).u(0, 1).u(1, 5).u(0, 1).u(0, 3);
  expected1012.u(17, 6).u(0, 1).u(3, 5).u(12345678, 25).s(-4321, 20).u(93, 7).u(35, 7).u(180, 8);
  // No L2: its range difference and phase carry the invalid values.
  expected1012.u(0, 2).s(-8192, 14).s(-524288, 20).u(0, 7).u(0, 8);
  EXPECT_EQ(encodeLegacyObservations(glonass), expected1012.bytes());
}

TEST(LegacyObservations, LockTimeIndicatorAtTheTableEdges) {
  // Pairs on both sides of where the step widens. From 24 to 71 s, 48 seconds share the 24
  // indicators 24 to 47, two seconds each; from 937 s on it stays at 127.
  const std::pair<std::uint32_t, unsigned> cases[] = {
      {0, 0}, {23, 23}, {24, 24}, {71, 47}, {72, 48}, {167, 71}, {168, 72},
      {743, 119}, {744, 120}, {936, 126}, {937, 127}, {100000, 127}};
  for (auto [seconds, indicator] : cases) {
    EXPECT_EQ(legacyLockIndicator(seconds), indicator) << seconds;
    // Decoding gives the least time the indicator stands for, so it must not claim a longer lock
    // than there was.
    EXPECT_LE(legacyLockSeconds(indicator), seconds);
  }
}

// GPS and GLONASS MSM7 over 25 epochs with a slip on each, a satellite
// rising and one setting: every range within 1004/1012's resolution, every
// phase change between epochs kept, the channel carried, each slip shown.
TEST(LegacyObservations, MsmToLegacyKeepsRangesPhaseChangesChannelsAndSlips) {
  testing::SyntheticBase base;
  MsmToLegacy conversion;
  // No channel is known from elsewhere, so those in the 1012s must come from the MSM7's own
  // satellite data.
  GlonassChannels none{};
  // What the previous epoch held for one signal. A sourceLock of 0 doubles as "not seen yet",
  // which keeps a newly risen satellite out of the comparisons.
  struct Last {
    double sourcePhase = 0, sentPhase = 0;
    unsigned lock = 0;
    std::uint32_t sourceLock = 0;
  };
  // Keyed by system * 100 + satellite id, then band. Ids read from 6 bits stay below 100, so equal
  // ids of GPS and GLONASS don't collide.
  std::map<std::pair<unsigned, int>, Last> last;
  int slips = 0;
  for (int epoch = 0; epoch < 25; ++epoch) {
    for (const MsmMessage& seven : base.epoch(epoch)) {
      std::optional<std::string> payload = conversion.convert(seven, none);
      ASSERT_TRUE(payload);
      const ReadMessage legacy = readLegacy(*payload);
      const bool glonass = seven.kind.system == GnssSystem::glonass;
      EXPECT_EQ(legacy.type, glonass ? 1012u : 1004u);
      EXPECT_EQ(legacy.station, 2003u);
      // A GLONASS MSM epoch has the day of the week in its top 3 bits; 1012 has room only for the
      // 27 bits of time of day.
      EXPECT_EQ(legacy.epoch, glonass ? seven.epoch & 0x7FFFFFF : seven.epoch);
      ASSERT_EQ(legacy.satellites.size(), seven.satellites.size());
      for (std::size_t s = 0; s < seven.satellites.size(); ++s) {
        const ReadSatellite& sat = legacy.satellites[s];
        EXPECT_EQ(sat.id, seven.satellites[s].id);
        if (glonass) {
          EXPECT_EQ(sat.channel, int(seven.satellites[s].extendedInfo) - 7);
        }
        EXPECT_EQ(sat.l1.code, 0u);
        EXPECT_EQ(sat.l2.code, glonass ? 0u : 3u);  // L2 C/A; GPS P(Y) semi-codeless
        for (int band = 0; band < 2; ++band) {
          // Relies on the synthetic base giving two cells per satellite, L1 first: satellite 1's
          // L2 is cell 3.
          const MsmCell& cell = seven.cells[2 * s + static_cast<std::size_t>(band)];
          const ReadBand& read = band == 0 ? sat.l1 : sat.l2;
          // Half of the 0.02 m step, plus a little. L2 meets it only if its difference is taken
          // from the L1 range as sent; otherwise two roundings could add up.
          EXPECT_NEAR(read.range, *msmPseudorangeMetres(seven, cell), 0.0101);
          EXPECT_NEAR(read.cnr, cell.cnr / 16.0, 0.125);
          const double sourcePhase = *msmPhaseMetres(seven, cell);
          Last& before = last[{static_cast<unsigned>(seven.kind.system) * 100 + sat.id, band}];
          const bool sourceLost = before.sourceLock && cell.lockMs < before.sourceLock;
          // A falling indicator shows a loss, and so does 0 twice running: with epochs a second
          // apart, an unbroken lock would have reached 1.
          const bool shownLost = before.sourceLock && (read.lock < before.lock ||
                                                       (read.lock == 0 && before.lock == 0));
          EXPECT_EQ(shownLost, sourceLost) << "epoch " << epoch << " sat " << sat.id;
          if (sourceLost) ++slips;
          // After a loss the whole cycles may be chosen afresh, so the phase is comparable only
          // within one lock period.
          if (before.sourceLock && !shownLost) {
            // The phase's change in cycles, against the source's.
            const double frequency =
                glonass ? (band ? 1246e6 + sat.channel * 437500.0 : 1602e6 + sat.channel * 562500.0)
                        : (band ? 1227.60e6 : 1575.42e6);
            const double wavelength = 299792458.0 / frequency;
            // Changes are compared, as the sent phase may differ from the source by whole cycles.
            // Two roundings to 0.5 mm make at most 0.5 mm, about 0.0026 of a 0.19 m cycle, so a
            // lost cycle can't pass.
            EXPECT_NEAR((read.phase - before.sentPhase) / wavelength,
                        (sourcePhase - before.sourcePhase) / wavelength, 0.005);
          }
          before = Last{sourcePhase, read.phase, read.lock, cell.lockMs};
        }
      }
    }
  }
  // Counted per satellite and band; it also proves that the loss checks above had real slips to
  // work on.
  EXPECT_EQ(slips, 2);
}

TEST(LegacyObservations, GlonassWithoutAChannelIsLeftOutOtherSystemsGiveNothing) {
  testing::SyntheticBase base(true);
  std::vector<MsmMessage> epoch = base.epoch(0);
  MsmToLegacy conversion;
  GlonassChannels channels{};
  MsmMessage glonass = epoch[1];
  for (MsmSatellite& sat : glonass.satellites) sat.extendedInfo = 15;  // as MSM4/6 give it
  // With no channel for any satellite nothing is left to send, so there is no message at all
  // rather than an empty one.
  EXPECT_FALSE(conversion.convert(glonass, channels));
  // Indexed by satellite id and holding the channel itself, without the 7 added. Only this
  // satellite can now be converted.
  channels[glonass.satellites[0].id] = 3;  // from a 1020
  const ReadMessage read = readLegacy(*conversion.convert(glonass, channels));
  ASSERT_EQ(read.satellites.size(), 1u);
  EXPECT_EQ(read.satellites[0].channel, 3);
  EXPECT_FALSE(conversion.convert(epoch[2], channels));  // Galileo
  EXPECT_FALSE(conversion.convert(epoch[3], channels));  // BeiDou
}

TEST(StationMessages, OneThousandSixAntennaAndReceiverDescriptors) {
  const std::string from = testing::SyntheticBase::station1005();
  std::optional<std::string> with = stationPointWithHeight(from, 1.2345);
  ASSERT_TRUE(with);
  // 12 bits of type, 140 copied from the 1005 and 16 of height make 168 bits, or 21 bytes.
  ASSERT_EQ(with->size(), 21u);
  RtcmBitReader bits(reinterpret_cast<const std::uint8_t*>(with->data()), with->size());
  EXPECT_EQ(bits.u(12), 1006u);
  RtcmBitReader original(reinterpret_cast<const std::uint8_t*>(from.data()), from.size());
  original.skip(12);
  for (int i = 0; i < 140; ++i) ASSERT_EQ(bits.u(1), original.u(1)) << "bit " << 12 + i;
  // The height goes out in 0.1 mm, so 1.2345 m is 12345.
  EXPECT_EQ(bits.u(16), 12345u);
  // 18 bytes are 144 bits, short of the 152 a 1005 needs.
  EXPECT_FALSE(stationPointWithHeight(from.substr(0, 18), 1.0));

  // The 1008 takes the first three values, the 1033 all six; each text follows its length in 8
  // bits.
  AntennaDescription description{"ADVNULLANTENNA", 2, "SN1", "RX9", "1.0", "R42"};
  RtcmBitWriter expected1008;
  expected1008.u(1008, 12).u(2003, 12).u(14, 8).text("ADVNULLANTENNA").u(2, 8).u(3, 8).text("SN1");
  EXPECT_EQ(antennaDescriptor(2003, description), expected1008.bytes());
  RtcmBitWriter expected1033;
  expected1033.u(1033, 12).u(2003, 12).u(14, 8).text("ADVNULLANTENNA").u(2, 8).u(3, 8).text("SN1");
  expected1033.u(3, 8).text("RX9").u(3, 8).text("1.0").u(3, 8).text("R42");
  EXPECT_EQ(receiverDescriptor(2003, description), expected1033.bytes());

  RtcmBitWriter ephemeris;
  ephemeris.u(1020, 12).u(9, 6).u(2, 5).u(0, 200);  // slot 9, channel -5
  std::optional<GlonassChannel> channel = glonassChannelOf(ephemeris.bytes());
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->slot, 9u);
  EXPECT_EQ(channel->channel, -5);
}

}  // namespace
}  // namespace corvanel

namespace corvanel {
namespace {

// Code and carrier drifting apart faster than 1004's phase field can hold
// (it holds ±262 m against the range): the whole cycles are chosen again,
// and the receiver is told by a loss of lock, never within a lock period.
TEST(LegacyObservations, PhaseRunningOutOfItsFieldStartsALockPeriodThatShows) {
  MsmMessage message = testing::SyntheticBase().epoch(0).front();
  message.satellites.resize(1);
  message.cells.resize(1);  // L1 only
  MsmToLegacy conversion;
  GlonassChannels none{};
  const double wavelength = 299792458.0 / 1575.42e6;
  const std::int64_t base = *message.cells[0].phase;
  unsigned lastLock = 0;
  double lastSent = 0, lastSource = 0;
  int resets = 0;
  for (int epoch = 0; epoch < 12; ++epoch) {
    // 90 m a second of divergence, in 2^-31 ms.
    message.cells[0].phase = base + std::llround(90.0 * epoch / kLightMsMetres * 2147483648.0);
    // The source's lock only grows, so any fall in the indicator read back was made by the
    // converter.
    message.cells[0].lockMs = 600000 + 1000u * static_cast<std::uint32_t>(epoch);
    const ReadMessage read = readLegacy(*conversion.convert(message, none));
    const ReadBand& l1 = read.satellites.at(0).l1;
    const double source = *msmPhaseMetres(message, message.cells[0]);
    // The phase field ends at 2^19 steps of 0.5 mm, 262.144 m.
    EXPECT_LE(std::fabs(l1.phase - l1.range), 262.2);
    if (epoch > 0 && l1.lock < lastLock) {
      ++resets;
    } else if (epoch > 0) {
      EXPECT_NEAR((l1.phase - lastSent) / wavelength, (source - lastSource) / wavelength, 0.005)
          << "epoch " << epoch;
    }
    lastLock = l1.lock;
    lastSent = l1.phase;
    lastSource = source;
  }
  // Starting near the range, the phase is 90 and 180 m off, then 270 m no longer fits: new periods
  // at epochs 3, 6 and 9.
  EXPECT_GE(resets, 3);
}

}  // namespace
}  // namespace corvanel
