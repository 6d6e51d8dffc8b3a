#include "protocol/gnss/stream_start.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/gnss/rtcm_frames.h"

namespace corvanel {
namespace {

using namespace std::chrono_literals;
using testing::stationFrame;
using testing::typedFrame;
using TimePoint = StreamStart::TimePoint;

const TimePoint kT0{std::chrono::seconds(1000)};

std::string station1005(unsigned id) {
  return stationFrame(1005, id, testing::kStationX, testing::kStationY, testing::kStationZ);
}

// Fed in pieces of every size, the stream gives the same start: the
// pieces must not change where frames are found.
TEST(StreamStart, StartsWithTheLatestStationFramesThenRecentFramesThenTheFrameUnderWay) {
  const std::string old1005 = station1005(1);
  const std::string new1005 = station1005(2);
  const std::string antenna = typedFrame(1008, 2, 20);
  const std::string biases = typedFrame(1230, 2, 6);
  const std::string msm = typedFrame(1077, 2, 300);
  const std::string next = typedFrame(1087, 2, 200);
  for (std::size_t piece : {1u, 2u, 7u, 100u, 5000u}) {
    SCOPED_TRACE(piece);
    StreamStart start;
    auto feed = [&](const std::string& bytes, TimePoint at) {
      for (std::size_t i = 0; i < bytes.size(); i += piece)
        start.feed(bytes.data() + i, std::min(piece, bytes.size() - i), at);
    };
    feed(biases + old1005 + msm, kT0);
    feed(antenna + new1005 + msm, kT0 + 3s);
    // Half of the next frame has come.
    feed(next.substr(0, 50), kT0 + 3500ms);
    ASSERT_TRUE(start.rtcm());
    // Station frames by type (1005, 1008, 1230), only the latest 1005;
    // the 1077 of the last second, not the one 3.5 s old; the half frame.
    EXPECT_EQ(start.startFor(kT0 + 3500ms), new1005 + antenna + biases + msm + next.substr(0, 50));
    // Later, the recent frame is too old; the station frames stay.
    EXPECT_EQ(start.startFor(kT0 + 5s), new1005 + antenna + biases + next.substr(0, 50));
    EXPECT_EQ(start.stationFrames(), new1005 + antenna + biases);
  }
}

// A reader of whole frames gets each frame once it is complete, never the
// noise between them nor a candidate whose CRC fails.
TEST(StreamStart, HandsOutWholeFramesOnlyPastNoiseAndBadCrc) {
  const std::string a = station1005(5);
  const std::string b = typedFrame(1077, 5, 120);
  std::string broken = typedFrame(1087, 5, 80);
  broken[10] ^= 0x40;
  const std::string stream = "banner\xD3\x00" + a + broken + "\xD3" + b + "tail";
  StreamStart start;
  std::string whole;
  for (char c : stream) start.feed(&c, 1, kT0, &whole);
  EXPECT_EQ(whole, a + b);
  // The tail is outside any frame: a new reader gets no byte of it.
  EXPECT_EQ(start.pendingBytes(), 0u);
  EXPECT_EQ(start.startFor(kT0), a + b);
}

TEST(StreamStart, TextIsNotRtcmAndAClearedStartHoldsNothingOfTheOldBase) {
  StreamStart start;
  const std::string text(StreamStart::kNotRtcmBytes, 'x');
  start.feed(text.data(), text.size(), kT0);
  EXPECT_FALSE(start.rtcm());

  const std::string a = station1005(9);
  start.feed(a.data(), a.size(), kT0);
  EXPECT_TRUE(start.rtcm());
  // A long run of text after the frames: the stream is no longer RTCM.
  start.feed(text.data(), text.size(), kT0);
  EXPECT_FALSE(start.rtcm());

  start.feed(a.data(), a.size(), kT0);
  start.clear();
  EXPECT_FALSE(start.rtcm());
  EXPECT_EQ(start.startFor(kT0), "");
}

// The recent frames are bounded in bytes as well as in time; 0 keeps none.
TEST(StreamStart, RecentFramesStayWithinTheirByteLimit) {
  const std::string msm = typedFrame(1077, 3, 300);
  StreamStart start(2 * msm.size());
  for (int i = 0; i < 5; ++i) start.feed(msm.data(), msm.size(), kT0);
  EXPECT_EQ(start.startFor(kT0), msm + msm);
  StreamStart none(0);
  none.feed(msm.data(), msm.size(), kT0);
  EXPECT_EQ(none.startFor(kT0), "");
}

}  // namespace
}  // namespace corvanel
