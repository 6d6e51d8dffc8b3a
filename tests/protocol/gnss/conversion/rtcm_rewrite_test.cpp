#include "protocol/gnss/conversion/rtcm_rewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/gnss/conversion/msm.h"
#include "protocol/gnss/rtcm.h"
#include "protocol/gnss/conversion/rtcm_bits.h"
#include "protocol/gnss/synthetic_base.h"

namespace corvanel {
namespace {

using TimePoint = RtcmRewriter::TimePoint;
using std::chrono::milliseconds;

struct Frame {
  unsigned type;
  std::string payload;
};

// Splits a derived stream into its frames, failing on any byte that is not
// part of a whole frame with a good CRC.
std::vector<Frame> framesOf(const std::string& stream) {
  std::vector<Frame> frames;
  std::size_t at = 0;
  while (at < stream.size()) {
    EXPECT_EQ(static_cast<unsigned char>(stream[at]), 0xD3u) << "at " << at;
    const std::size_t length =
        (static_cast<std::size_t>(stream[at + 1] & 3) << 8) | static_cast<unsigned char>(stream[at + 2]);
    const std::string payload = stream.substr(at + 3, length);
    EXPECT_EQ(rtcmFrame(payload), stream.substr(at, length + 6)) << "bad frame at " << at;
    frames.push_back({rtcmMessageType(payload), payload});
    at += length + 6;
  }
  return frames;
}

std::vector<unsigned> typesOf(const std::string& stream) {
  std::vector<unsigned> types;
  for (const Frame& frame : framesOf(stream)) types.push_back(frame.type);
  return types;
}

bool moreFollow(const Frame& frame) {
  return static_cast<unsigned char>(frame.payload[*moreFollowBit(frame.type) / 8]) &
         (0x80u >> (*moreFollowBit(frame.type) % 8));
}

// Epochs a second apart as they arrive, each run through the rewriter.
std::string run(RtcmRewriter& rewriter, int epochs, bool many = false,
                int every1005 = 1, int firstEpoch = 0) {
  testing::SyntheticBase base(many);
  std::string out;
  const TimePoint start{};
  for (int epoch = firstEpoch; epoch < firstEpoch + epochs; ++epoch)
    rewriter.feed(base.epochBytes(epoch, epoch % every1005 == 0),
                  start + std::chrono::seconds(epoch), out);
  return out;
}

TEST(RtcmRewrite, WithoutRulesEveryGoodFrameGoesOnAsItCame) {
  testing::SyntheticBase base;
  const std::string in = base.epochBytes(0, true) + base.epochBytes(1, false);
  RtcmRewriter rewriter{RewriteRules()};
  std::string out;
  // Byte by byte: frames are whole however the receives cut them.
  for (char c : in) rewriter.feed(std::string_view(&c, 1), TimePoint{}, out);
  EXPECT_EQ(out, in);
  EXPECT_EQ(rewriter.counts().frames, 5u);
  EXPECT_EQ(rewriter.invalidFrames(), 0u);
}

TEST(RtcmRewrite, GarbageAndBadFramesNeverGoOnAndAreCounted) {
  testing::SyntheticBase base;
  std::string corrupted = base.epochBytes(1, false);
  corrupted[40] ^= 0x10;  // in the GPS MSM7: its CRC fails
  // A frame with a good CRC that no MSM decoder can read: cut short.
  const std::string cut = rtcmFrame(encodeMsm(base.epoch(2)[0], 7).substr(0, 20));
  const std::string in = "$GPGGA,banner\r\n\xD3\x00" + base.epochBytes(0, true) + corrupted +
                         cut + std::string(300, '\xD3') + base.epochBytes(3, false);
  RtcmRewriter rewriter{RewriteRules()};
  std::string out;
  rewriter.feed(in, TimePoint{}, out);
  EXPECT_EQ(typesOf(out), (std::vector<unsigned>{1005, 1077, 1087, 1087, 1077, 1087}));
  // The stray header's false start fails its CRC too.
  EXPECT_EQ(rewriter.counts().crcErrors, 2u);
  EXPECT_EQ(rewriter.counts().undecodable, 1u);
  EXPECT_EQ(rewriter.invalidFrames(), 3u);
}

// A stray 0xD3 that claims a long frame does not hold back the good frames
// that follow it.
TEST(RtcmRewrite, AFalseStartDoesNotHoldBackTheFramesBehindIt) {
  testing::SyntheticBase base;
  const std::string epoch = base.epochBytes(0, true);
  RtcmRewriter rewriter{RewriteRules()};
  std::string out;
  rewriter.feed(std::string("\xD3\x03\xFF", 3) + epoch, TimePoint{}, out);
  EXPECT_EQ(out, epoch);
  EXPECT_EQ(rewriter.counts().bytesOutsideFrames, 3u);
}

TEST(RtcmRewrite, Msm4ConvertsMsm5To7AndPassesMsm4AsItCame) {
  testing::SyntheticBase base;
  const std::vector<MsmMessage> epoch = base.epoch(0);
  const std::string msm4 = rtcmFrame(encodeMsm(epoch[0], 4));
  RewriteRules rules;
  rules.messages = RewriteRules::Messages::msm4;
  RtcmRewriter rewriter(rules);
  std::string out;
  rewriter.feed(msm4 + rtcmFrame(encodeMsm(epoch[1], 6)), TimePoint{}, out);
  rewriter.feed(rtcmFrame(encodeMsm(epoch[0], 5)) + rtcmFrame(encodeMsm(epoch[1], 7)),
                TimePoint{}, out);
  const std::vector<Frame> frames = framesOf(out);
  EXPECT_EQ(typesOf(out), (std::vector<unsigned>{1074, 1084, 1074, 1084}));
  EXPECT_EQ(out.substr(0, msm4.size()), msm4);
  EXPECT_EQ(frames[2].payload, encodeMsm(epoch[0], 4));
}

// The last message of an epoch says so even when the one that said it in
// the source was dropped.
TEST(RtcmRewrite, TheEpochsLastKeptMessageClosesIt) {
  RewriteRules rules;
  rules.messages = RewriteRules::Messages::msm4;
  rules.drop = {1124};  // BeiDou, the source's last
  RtcmRewriter rewriter(rules);
  const std::vector<Frame> frames = framesOf(run(rewriter, 2, true, 100));
  std::vector<bool> more;
  for (const Frame& frame : frames)
    if (moreFollowBit(frame.type)) more.push_back(moreFollow(frame));
  ASSERT_EQ(frames.size(), 7u);  // one 1005, then GPS, GLONASS, Galileo twice
  EXPECT_EQ(more, (std::vector<bool>{true, true, false, true, true, false}));
}

TEST(RtcmRewrite, LegacyGivesGpsAndGlonassL1L2AndA1006WithTheHeight) {
  RewriteRules rules;
  rules.messages = RewriteRules::Messages::legacy;
  rules.antennaHeight = 1.5;
  RtcmRewriter rewriter(rules);
  const std::string out = run(rewriter, 2, true);
  EXPECT_EQ(typesOf(out), (std::vector<unsigned>{1006, 1004, 1012, 1006, 1004, 1012}));
  const std::vector<Frame> frames = framesOf(out);
  std::optional<StationPoint> point =
      decodeStationPoint(reinterpret_cast<const std::uint8_t*>(frames[0].payload.data()), 21);
  ASSERT_TRUE(point);
  EXPECT_DOUBLE_EQ(point->antennaHeight, 1.5);
  EXPECT_EQ(point->stationId, testing::SyntheticBase::kStation);
  EXPECT_TRUE(moreFollow(frames[1]));
  EXPECT_FALSE(moreFollow(frames[2]));  // Galileo and BeiDou followed, and went
}

TEST(RtcmRewrite, KeepDropAndIntervalByArrivalTime) {
  struct Case {
    const char* name;
    std::set<unsigned> keep, drop;
    std::map<unsigned, int> interval;
    std::vector<unsigned> types;  // over three epochs a second apart
  };
  const Case cases[] = {
      {"keep", {1005, 1087}, {}, {}, {1005, 1087, 1005, 1087, 1005, 1087}},
      {"drop", {}, {1077, 1005}, {}, {1087, 1087, 1087}},
      {"interval", {}, {}, {{1005, 2}, {1087, 3}},
       {1005, 1077, 1087, 1077, 1005, 1077}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RewriteRules rules;
    rules.keep = c.keep;
    rules.drop = c.drop;
    rules.intervalSeconds = c.interval;
    RtcmRewriter rewriter(rules);
    EXPECT_EQ(typesOf(run(rewriter, 3)), c.types);
  }
}

// A 1008, and with a receiver a 1033, after each 1005 and at least every
// 10 s; the base's own descriptors give way to them.
TEST(RtcmRewrite, AntennaAfterEachStationMessageAndEveryTenSeconds) {
  RewriteRules rules;
  rules.antenna = AntennaDescription{"ADVNULLANTENNA", 0, "", "OLDRX", "", ""};
  rules.keep = {1005, 1008, 1033};
  RtcmRewriter rewriter(rules);
  testing::SyntheticBase base;
  std::string out;
  std::vector<std::pair<unsigned, int>> sent;
  for (int second = 0; second < 25; ++second) {
    std::string in = base.epochBytes(second, second == 0 || second == 3);
    RtcmBitWriter own;
    own.u(1008, 12).u(2003, 12).u(3, 8).text("OWN").u(0, 16);
    in += rtcmFrame(own.bytes());
    const std::size_t before = out.size();
    rewriter.feed(in, TimePoint{} + std::chrono::seconds(second), out);
    for (unsigned type : typesOf(out.substr(before))) sent.emplace_back(type, second);
  }
  const std::vector<std::pair<unsigned, int>> expected = {
      {1005, 0}, {1008, 0}, {1033, 0}, {1005, 3}, {1008, 3}, {1033, 3},
      {1008, 13}, {1033, 13}, {1008, 23}, {1033, 23}};
  EXPECT_EQ(sent, expected);
  const std::vector<Frame> frames = framesOf(out);
  EXPECT_EQ(frames[1].payload, antennaDescriptor(2003, *rules.antenna));
}

}  // namespace
}  // namespace corvanel
