// A rover that joins an RTCM stream starts with the base's station messages
// at a frame boundary, then live frames: never the middle of a frame nor
// frames more than a second old. The caster for one rover keeps its classic
// backlog, byte for byte.
#include <gtest/gtest.h>

#include "caster_fixture.h"
#include "protocol/gnss/rtcm_frames.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

class FirstFixTest : public CasterTest {
 protected:
  std::unique_ptr<Peer> loggedInRover() {
    auto rov = rover();
    EXPECT_TRUE(rov->send(kRoverLogin));
    EXPECT_EQ(rov->receive(kReply.size()), kReply);
    return rov;
  }
};

// Built when used: the CRC's table is another file's static.
std::string station() { return stationFrame(1005, 7, kStationX, kStationY, kStationZ); }
std::string biases() { return typedFrame(1230, 7, 6); }

TEST_F(FirstFixTest, ARoverStartsWithTheStationMessagesThenRecentWholeFramesOnly) {
  settings_.maxClients = 3;
  start();
  const std::string msmA = typedFrame(1077, 7, 300);
  const std::string msmB = typedFrame(1087, 7, 200);
  const std::string msmC = typedFrame(1097, 7, 250);
  // A banner, the station messages, a frame and half of the next behind
  // the login, taken with it before any rover comes: the first rover gets
  // them without the banner.
  auto src = source();
  ASSERT_TRUE(src->send(kSourceLogin + "receiver banner\r\n" + station() + biases() + msmB +
                        msmA.substr(0, 100)));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  ASSERT_TRUE(log_.waitFor("source login OK"));
  auto first = loggedInRover();
  const std::string firstStart = station() + biases() + msmB + msmA.substr(0, 100);
  EXPECT_EQ(first->receive(firstStart.size()), firstStart);
  ASSERT_TRUE(src->send(msmA.substr(100)));
  EXPECT_EQ(first->receive(msmA.size() - 100), msmA.substr(100));
  // More than a second without a byte: every frame so far is too old,
  // but the station messages stay.
  EXPECT_TRUE(first->silentFor(1100ms));
  ASSERT_TRUE(src->send(msmC.substr(0, 40)));
  EXPECT_EQ(first->receive(40), msmC.substr(0, 40));
  auto second = loggedInRover();
  const std::string secondStart = station() + biases() + msmC.substr(0, 40);
  EXPECT_EQ(second->receive(secondStart.size()), secondStart);
  // From there on both get the same live bytes.
  const std::string rest = msmC.substr(40) + msmA;
  ASSERT_TRUE(src->send(rest));
  EXPECT_EQ(first->receive(rest.size()), rest);
  EXPECT_EQ(second->receive(rest.size()), rest);
  // A new base: nothing of the old one's.
  src->close();
  ASSERT_TRUE(log_.waitFor("source disconnected"));
  auto next = source();
  ASSERT_TRUE(next->send(kSourceLogin + msmB));
  ASSERT_EQ(next->receive(kReply.size()), kReply);
  ASSERT_TRUE(log_.waitFor("source login OK", 2));
  EXPECT_EQ(first->receive(msmB.size()), msmB);
  auto third = loggedInRover();
  EXPECT_EQ(third->receive(msmB.size()), msmB);
  EXPECT_TRUE(third->silentFor(50ms));
}

// The caster for one rover, and a stream that is not RTCM, keep the raw
// backlog as it came.
TEST_F(FirstFixTest, TheOneRoverCasterAndTextStreamsKeepTheRawBacklog) {
  int logins = 0;
  for (std::size_t maxClients : {1u, 3u}) {
    SCOPED_TRACE(maxClients);
    const bool rtcm = maxClients == 1;
    settings_.maxClients = maxClients;
    start();
    auto src = source();
    const std::string sent =
        rtcm ? "banner" + station() + biases().substr(0, 5) : std::string("$GPTXT,text\r\n");
    ASSERT_TRUE(src->send(kSourceLogin + sent));
    ASSERT_EQ(src->receive(kReply.size()), kReply);
    ASSERT_TRUE(log_.waitFor("source login OK", ++logins));
    auto rov = loggedInRover();
    EXPECT_EQ(rov->receive(sent.size()), sent);
    TearDown();
    stop_ = false;
  }
}

}  // namespace
}  // namespace corvanel::testing
