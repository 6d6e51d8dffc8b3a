// Who is the source and who the rover as peers come back: a rover that logs
// in replaces the rover, a source replaces only a quiet source, and the
// stream stays whole and current throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

#include "caster_fixture.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

using TakeoverTest = CasterTest;

TEST_F(TakeoverTest, ARoverThatLogsInReplacesTheOne) {
  start();
  std::unique_ptr<Peer> src, old;
  loginBoth(src, old);
  auto next = rover();
  ASSERT_TRUE(next->send(kRoverLogin));
  ASSERT_EQ(next->receive(kReply.size()), kReply);
  EXPECT_TRUE(old->closedByCaster());
  EXPECT_TRUE(log_.waitFor("clients replaced by a new login, closed\n"));
  ASSERT_TRUE(src->send("after"));
  EXPECT_EQ(next->receive(5), "after");
  EXPECT_EQ(log_.text().find("waitting clients connected\n", 0),
            log_.text().rfind("waitting clients connected\n"))
      << "the source never waited for a rover";
}

TEST_F(TakeoverTest, ASourceThatLogsInReplacesAQuietOneAtOnce) {
  settings_.sourceQuietSeconds = 1;
  start();
  std::unique_ptr<Peer> old, rov;
  loginBoth(old, rov);
  ASSERT_TRUE(old->send("old"));
  ASSERT_EQ(rov->receive(3), "old");
  ASSERT_TRUE(old->silentFor(1100ms));  // the base's link has gone quiet
  auto next = source();
  ASSERT_TRUE(next->send(kSourceLogin + "new"));
  ASSERT_EQ(next->receive(kReply.size()), kReply);
  EXPECT_TRUE(old->closedByCaster());
  EXPECT_TRUE(log_.waitFor("source quiet for 1 s, replaced by a new login, closed\n"));
  EXPECT_EQ(rov->receive(3), "new") << "the rover keeps its connection";
}

TEST_F(TakeoverTest, ASecondSourceWaitsWhileTheFirstIsLiveThenTakesOver) {
  settings_.sourceQuietSeconds = 1;
  start(5);
  std::unique_ptr<Peer> rov, second;
  waitBehindLiveBase(kSourceLogin + "second", rov, second);
  EXPECT_TRUE(second->silentFor(1500ms)) << "a live base is never replaced";
  EXPECT_EQ(rov->receive(4), "live");

  liveBase_->stop();
  EXPECT_EQ(second->receive(kReply.size(), 3s), kReply);
  EXPECT_TRUE(liveSource_->closedByCaster());
  // Whatever the first sent before it went quiet, then the second's stream.
  std::string got = rov->receiveUntil("second", 3s);
  EXPECT_EQ(got.substr(got.size() - std::min<std::size_t>(got.size(), 6)), "second");
  EXPECT_EQ(got.find_first_not_of("live"), got.size() - 6) << got;
}

TEST_F(TakeoverTest, ASecondSourceIsRefusedWhileTheFirstKeepsStreaming) {
  settings_.sourceQuietSeconds = 1;
  start(2);
  std::unique_ptr<Peer> rov, second;
  waitBehindLiveBase(kSourceLogin, rov, second);
  EXPECT_TRUE(second->closedByCaster(4s));
  EXPECT_TRUE(log_.waitFor("sources login timeout, closed\n"));
  EXPECT_EQ(log_.text().find("source login OK\n"),
            log_.text().rfind("source login OK\n"));
  // The first source's stream never stopped.
  EXPECT_FALSE(rov->receive(4).empty());
}

TEST_F(TakeoverTest, ASourceAloneIsReadAndOnlyItsLatestBytesKept) {
  settings_.sourceBacklogBytes = 1000;
  start();
  auto src = source();
  ASSERT_TRUE(src->send(kSourceLogin));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  std::string sent = randomBytes(5000, 7);
  std::replace(sent.begin(), sent.end(), '!', '?');
  sent += "!";
  ASSERT_TRUE(src->send(sent));
  auto rov = rover();
  ASSERT_TRUE(rov->send(kRoverLogin));
  ASSERT_EQ(rov->receive(kReply.size()), kReply);
  // The rover may log in before the caster has read all of it; the rest
  // then comes live behind what was kept. Either way the rover gets the
  // latest 1000 bytes read before it came, as one chunk, then the rest.
  std::string got = rov->receiveUntil("!", 5s);
  EXPECT_GE(got.size(), 1000u);
  EXPECT_LT(got.size(), sent.size());
  EXPECT_TRUE(log_.waitFor("Bandwidth size : 1000 : Byte\n"));
  EXPECT_TRUE(got.size() <= sent.size() &&
              sent.compare(sent.size() - got.size(), got.size(), got) == 0)
      << "not the tail of what was sent";
  ASSERT_TRUE(src->send("live"));
  EXPECT_EQ(rov->receive(4), "live");

  src->close();
  EXPECT_TRUE(log_.waitFor("source disconnected\n"));
}

TEST_F(TakeoverTest, ASourceThatGoesWithNoRoverIsNoticedAtOnce) {
  start();
  auto src = source();
  ASSERT_TRUE(src->send(kSourceLogin));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  src->close();
  EXPECT_TRUE(log_.waitFor("source disconnected\n"));
  EXPECT_TRUE(log_.waitFor("waitting sources connected\n", 2));
}

TEST_F(TakeoverTest, ASlowRoverLosesNoByteAndOneThatStopsIsDropped) {
  settings_.roverQueueBytes = 8192;
  settings_.sendTimeoutSeconds = 2;
  start();
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  // Far more than the kernel and the queue hold: the source is held back
  // while the rover catches up, and every byte arrives in order.
  const std::string data = randomBytes(4 << 20, 3);
  auto sending = std::async(std::launch::async, [&] { return src->send(data); });
  std::string got = rov->receive(data.size(), 30s);
  ASSERT_TRUE(sending.get());
  EXPECT_TRUE(got == data) << "relayed bytes differ";

  // Now it stops reading for good: dropped when its queue has not emptied
  // for the send deadline.
  std::atomic<bool> stop{false};
  auto filling = std::async(std::launch::async, [&] {
    const std::string block(64 * 1024, 'f');
    while (!stop && src->send(block)) {
    }
  });
  EXPECT_TRUE(log_.waitFor("clients send timeout, closed\n", 1, 15s));
  stop = true;
  EXPECT_TRUE(rov->closedByCaster(15s));
}

}  // namespace
}  // namespace corvanel::testing
