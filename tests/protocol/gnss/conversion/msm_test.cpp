#include "protocol/gnss/conversion/msm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "protocol/gnss/conversion/observation_conversion.h"
#include "protocol/gnss/conversion/rtcm_bits.h"
#include "protocol/gnss/synthetic_base.h"

namespace corvanel {
namespace {

std::string asString(const RtcmBitWriter& bits) { return bits.bytes(); }

// An MSM header for one satellite (id) and signals 2 and 10, both cells
// present.
void header(RtcmBitWriter& bits, unsigned type, unsigned satellite) {
  bits.u(type, 12);
  bits.u(2003, 12);   // station
  bits.u(262800000, 30);
  bits.u(1, 1);       // more follow
  bits.u(5, 3);       // IODS
  bits.u(0, 7);
  bits.u(2, 2);       // clock steering
  bits.u(1, 2);       // external clock
  bits.u(1, 1);       // smoothing
  bits.u(3, 3);       // smoothing interval
  bits.u(std::uint64_t{1} << (64 - satellite), 64);
  bits.u((1u << 30) | (1u << 22), 32);  // signals 2 and 10
  bits.u(0b11, 2);
}

// MSM4 and MSM7 written field by field from the standard's layout: the
// decoder must read each field where it is, and the encoder must give back
// the very same bits.
TEST(Msm, DecodesEachFieldAndEncodesTheSameBits) {
  RtcmBitWriter msm4;
  header(msm4, 1074, 5);
  msm4.u(72, 8);      // whole ms
  msm4.u(517, 10);    // 1/1024 ms
  msm4.s(-1234, 15).s(5000, 15);
  msm4.s(-700000, 22).s(1048000, 22);
  msm4.u(15, 4).u(3, 4);
  msm4.u(0, 1).u(1, 1);
  msm4.u(45, 6).u(38, 6);
  std::optional<MsmMessage> four = decodeMsm(asString(msm4));
  ASSERT_TRUE(four);
  EXPECT_EQ(four->kind.system, GnssSystem::gps);
  EXPECT_EQ(four->kind.number, 4u);
  EXPECT_EQ(four->station, 2003u);
  EXPECT_EQ(four->epoch, 262800000u);
  EXPECT_TRUE(four->moreFollow);
  EXPECT_EQ(four->iods, 5u);
  EXPECT_EQ(four->clockSteering, 2u);
  EXPECT_EQ(four->externalClock, 1u);
  EXPECT_TRUE(four->smoothing);
  EXPECT_EQ(four->smoothingInterval, 3u);
  ASSERT_EQ(four->satellites.size(), 1u);
  EXPECT_EQ(four->satellites[0].id, 5u);
  EXPECT_EQ(four->satellites[0].wholeMs, 72u);
  EXPECT_EQ(four->satellites[0].fractionMs, 517u);
  ASSERT_EQ(four->cells.size(), 2u);
  EXPECT_EQ(four->cells[0].signal, 2u);
  EXPECT_EQ(four->cells[1].signal, 10u);
  EXPECT_EQ(*four->cells[0].pseudorange, -1234 * 32);
  EXPECT_EQ(*four->cells[1].phase, 1048000 * 4);
  EXPECT_EQ(four->cells[0].lockMs, 524288u);
  EXPECT_EQ(four->cells[1].lockMs, 128u);
  EXPECT_TRUE(four->cells[1].halfCycle);
  EXPECT_EQ(four->cells[0].cnr, 45u * 16);
  EXPECT_EQ(encodeMsm(*four, 4), asString(msm4));
  const double metres = (72 + 517 / 1024.0 + std::ldexp(-1234.0, -24)) * kLightMsMetres;
  EXPECT_NEAR(*msmPseudorangeMetres(*four, four->cells[0]), metres, 1e-6);

  RtcmBitWriter msm7;
  header(msm7, 1087, 9);
  msm7.u(70, 8);
  msm7.u(12, 4);      // GLONASS channel +5
  msm7.u(1000, 10);
  msm7.s(-567, 14);   // rough rate
  msm7.s(-524287, 20).s(524287, 20);
  msm7.s(-8388607, 24).s(8388607, 24);
  msm7.u(704, 10).u(63, 10);
  msm7.u(1, 1).u(0, 1);
  msm7.u(1023, 10).u(1, 10);
  msm7.s(-16383, 15).s(16383, 15);
  std::optional<MsmMessage> seven = decodeMsm(asString(msm7));
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->kind.system, GnssSystem::glonass);
  EXPECT_EQ(seven->satellites[0].extendedInfo, 12u);
  EXPECT_EQ(seven->satellites[0].rangeRate, -567);
  EXPECT_EQ(*seven->cells[0].pseudorange, -524287);
  EXPECT_EQ(*seven->cells[1].phase, 8388607);
  EXPECT_EQ(seven->cells[0].lockMs, 67108864u);
  EXPECT_EQ(seven->cells[1].lockMs, 63u);
  EXPECT_EQ(*seven->cells[1].phaseRate, 16383);
  EXPECT_EQ(encodeMsm(*seven, 7), asString(msm7));
}

TEST(Msm, InvalidFieldsStayInvalidBothWays) {
  RtcmBitWriter msm4;
  header(msm4, 1074, 1);
  msm4.u(255, 8).u(0, 10);  // no range
  msm4.s(-16384, 15).s(0, 15);
  msm4.s(0, 22).s(-2097152, 22);
  msm4.u(0, 8).u(0, 2).u(0, 12);
  std::optional<MsmMessage> message = decodeMsm(asString(msm4));
  ASSERT_TRUE(message);
  EXPECT_FALSE(message->cells[0].pseudorange);
  EXPECT_FALSE(message->cells[1].phase);
  EXPECT_FALSE(msmPseudorangeMetres(*message, message->cells[1]));
  EXPECT_EQ(encodeMsm(*message, 4), asString(msm4));
}

TEST(Msm, RefusesWhatIsNoWholeMsm) {
  const std::string whole =
      encodeMsm(testing::SyntheticBase().epoch(0).front(), 7);
  ASSERT_TRUE(decodeMsm(whole));
  for (std::size_t cut : std::vector<std::size_t>{0, 10, 21, 30, whole.size() - 1})
    EXPECT_FALSE(decodeMsm(whole.substr(0, cut))) << cut;
  // MSM1 to MSM3 are not decoded; nor is a 1005.
  RtcmBitWriter msm3;
  header(msm3, 1073, 1);
  EXPECT_FALSE(decodeMsm(asString(msm3)));
  // 9 satellites and 8 signals make 72 cells, more than an MSM may have.
  RtcmBitWriter tooMany;
  tooMany.u(1077, 12).u(0, 12 + 30 + 1 + 3 + 7 + 2 + 2 + 1 + 3);
  tooMany.u(0x1FF, 64).u(0xFF, 32);
  tooMany.u(0, 200);
  EXPECT_FALSE(decodeMsm(asString(tooMany)));
}

TEST(Msm, LockTimeIndicatorsAtTheTableEdges) {
  struct Case {
    std::uint32_t ms;
    unsigned msm4;
    unsigned extended;
  };
  const Case cases[] = {{0, 0, 0},        {31, 0, 31},         {32, 1, 32},
                        {63, 1, 63},      {64, 2, 64},         {100, 2, 82},
                        {1000, 5, 190},   {1024, 6, 192},      {600000, 15, 484},
                        {67108864, 15, 704}, {100000000, 15, 704}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(msmLockIndicator(c.ms), c.msm4);
    EXPECT_EQ(msmExtendedLockIndicator(c.ms), c.extended);
    EXPECT_LE(msmExtendedLockMs(c.extended), c.ms);
  }
  for (unsigned i = 0; i <= 704; ++i) EXPECT_EQ(msmExtendedLockIndicator(msmExtendedLockMs(i)), i);
  for (unsigned i = 0; i <= 15; ++i) EXPECT_EQ(msmLockIndicator(msmLockMs(i)), i);
}

// MSM7 to MSM4 over recorded-style epochs: every value within MSM4's
// resolution, and the slip that MSM4's coarse indicator would hide still
// shown by a falling indicator.
TEST(Msm, Msm7ToMsm4KeepsValuesWithinResolutionAndEveryLossOfLock) {
  testing::SyntheticBase base;
  MsmToMsm4 conversion;
  std::map<std::pair<unsigned, unsigned>, unsigned> lastIndicator;
  std::map<std::pair<unsigned, unsigned>, std::uint32_t> lastLock;
  int losses = 0;
  for (int epoch = 0; epoch < 25; ++epoch) {
    for (const MsmMessage& seven : base.epoch(epoch)) {
      std::optional<MsmMessage> four = decodeMsm(conversion.convert(seven));
      ASSERT_TRUE(four);
      EXPECT_EQ(four->kind.number, 4u);
      ASSERT_EQ(four->cells.size(), seven.cells.size());
      EXPECT_EQ(four->moreFollow, seven.moreFollow);
      for (std::size_t c = 0; c < seven.cells.size(); ++c) {
        const MsmCell& a = seven.cells[c];
        const MsmCell& b = four->cells[c];
        EXPECT_NEAR(*msmPseudorangeMetres(*four, b), *msmPseudorangeMetres(seven, a), 0.009);
        EXPECT_NEAR(*msmPhaseMetres(*four, b), *msmPhaseMetres(seven, a), 0.0003);
        EXPECT_LE(std::abs(static_cast<int>(b.cnr) - static_cast<int>(a.cnr)), 8);
        const auto key = std::make_pair(static_cast<unsigned>(seven.kind.system) * 100 +
                                            seven.satellites[a.satellite].id,
                                        a.signal);
        const unsigned indicator = msmLockIndicator(b.lockMs);
        if (lastLock.count(key) && a.lockMs < lastLock[key]) {
          ++losses;
          EXPECT_LT(indicator, lastIndicator[key]) << "epoch " << epoch;
        } else if (lastLock.count(key)) {
          EXPECT_GE(indicator, lastIndicator[key]) << "epoch " << epoch;
        }
        lastLock[key] = a.lockMs;
        lastIndicator[key] = indicator;
      }
    }
  }
  EXPECT_EQ(losses, 2);  // the GPS and the GLONASS slip
}

}  // namespace
}  // namespace corvanel

namespace corvanel {
namespace {

// A slip whose new lock time falls under the same coarse indicator as the
// old one: the indicator is sent as 0 so the decoder still sees it, and
// only then.
TEST(Msm, LossOfLockHiddenByTheCoarseIndicatorIsSentAsZero) {
  MsmMessage seven = testing::SyntheticBase().epoch(0).front();
  seven.cells.resize(1);
  MsmToMsm4 conversion;
  auto indicatorAt = [&](std::uint32_t lockMs) {
    seven.cells[0].lockMs = lockMs;
    return msmLockIndicator(decodeMsm(conversion.convert(seven))->cells[0].lockMs);
  };
  EXPECT_EQ(indicatorAt(200), 3u);
  EXPECT_EQ(indicatorAt(150), 0u);  // lost: 150 ms alone would read 3 again
  EXPECT_EQ(indicatorAt(1150), 6u);
  EXPECT_EQ(indicatorAt(2150), 7u);
}

}  // namespace
}  // namespace corvanel
