// Several rovers on one source: each gets the whole stream from its login
// on, none holds the others back, and at the limit a device that logs in
// again takes its own place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "caster/mounts/admission.h"
#include "caster/mounts/rovers.h"
#include "caster_fixture.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

using FleetTest = CasterTest;

// Logs a rover in, 1.0 or 2.0, and reads its reply.
std::unique_ptr<Peer> loggedInRover(std::uint16_t port, bool ntrip2) {
  auto rov = std::make_unique<Peer>(port);
  std::time_t since = std::time(nullptr);
  EXPECT_TRUE(rov->send(ntrip2 ? kNtrip2RoverLogin : kRoverLogin));
  if (ntrip2) {
    EXPECT_EQ(receiveReply(*rov, kNtrip2StreamReply, since), kNtrip2StreamReply);
  } else {
    EXPECT_EQ(rov->receive(kReply.size()), kReply);
  }
  return rov;
}

// Rovers reading one stream on threads of their own, each one's progress
// visible to the source's side, so the source can wait for readers that
// keep up instead of assuming that they do.
class Readers {
 public:
  Readers(std::vector<std::unique_ptr<Peer>>& rovers, std::size_t size)
      : got_(rovers.size()), ended_(rovers.size(), false) {
    for (std::size_t i = 0; i < rovers.size(); ++i)
      reading_.push_back(std::async(std::launch::async, [this, i, size, &rovers] {
        read(*rovers[i], i, size);
      }));
  }
  ~Readers() { all(); }
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // Until every reader has at least size bytes or has ended (closed, or
  // silent for its limit).
  void waitFor(std::size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    progress_.wait(lock, [&] {
      for (std::size_t i = 0; i < got_.size(); ++i)
        if (!ended_[i] && got_[i].size() < size) return false;
      return true;
    });
  }
  // What each one received, once all have ended.
  std::vector<std::string> all() {
    for (auto& r : reading_)
      if (r.valid()) r.get();
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }

 private:
  void read(Peer& rov, std::size_t i, std::size_t size) {
    for (;;) {
      std::size_t left;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        left = size - got_[i].size();
      }
      std::string piece = left ? rov.receive(std::min<std::size_t>(left, 4096), 30s) : "";
      std::lock_guard<std::mutex> lock(mutex_);
      got_[i] += piece;
      if (piece.empty()) ended_[i] = true;
      progress_.notify_all();
      if (ended_[i]) return;
    }
  }

  std::mutex mutex_;
  std::condition_variable progress_;
  std::vector<std::string> got_;
  std::vector<bool> ended_;
  std::vector<std::future<void>> reading_;
};

// With several rovers none holds the source back, so a source faster than
// a rover loses it: the tests' sources send like a stream, 32 KiB every
// 40 ms at most (6 Mbit/s, hundreds of times RTCM's rate). With readers
// given, each block waits until they have everything before it: a reader
// is a rover that keeps up, however slowly this machine runs its threads,
// and one that falls behind by its whole queue would be dropped for it.
bool sendPaced(Peer& src, const std::string& data, Readers* readers = nullptr) {
  constexpr std::size_t kBlock = 4096;
  for (std::size_t at = 0, blocks = 1; at < data.size(); at += kBlock, ++blocks) {
    if (!src.send(data.substr(at, kBlock))) return false;
    if (readers) readers->waitFor(std::min(at + kBlock, data.size()));
    if (blocks % 8 == 0) src.silentFor(40ms);
  }
  return true;
}

TEST_F(FleetTest, EveryRoverGetsTheBacklogThenEveryByteInOrder) {
  settings_.maxClients = 5;
  start();
  // The banner names what this caster serves.
  EXPECT_TRUE(log_.waitFor("Corvanel NTRIP caster - one source, up to 5 rovers\n"));
  EXPECT_TRUE(log_.waitFor("Server limits: 5 clients, 5 clients per source, 1 sources \n"));
  auto src = source();
  ASSERT_TRUE(src->send(kSourceLogin));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  // Kept for the first rover, or relayed to it if it comes first.
  ASSERT_TRUE(src->send("early"));

  std::vector<std::unique_ptr<Peer>> rovers;
  for (bool ntrip2 : {false, true, false, false}) {
    rovers.push_back(loggedInRover(caster_->clientPort(), ntrip2));
    if (rovers.size() == 1) {
      EXPECT_EQ(rovers[0]->receive(5), "early");
    }
  }
  // One receive from the source is one line, however many rovers take it.
  ASSERT_TRUE(src->send("abc"));
  for (auto& rov : rovers) EXPECT_EQ(rov->receive(3), "abc");
  // The wake's lines are written once its sends are done.
  EXPECT_TRUE(log_.waitFor("Bandwidth size : 3 : Byte\n"));
  EXPECT_EQ(log_.occurrences("Bandwidth size : 3 : Byte\n"), 1);

  const std::string data = randomBytes(1 << 20, 7);
  Readers readers(rovers, data.size());
  ASSERT_TRUE(sendPaced(*src, data, &readers));
  for (const std::string& got : readers.all()) EXPECT_TRUE(got == data) << "relayed bytes differ";
  EXPECT_EQ(log_.occurrences("clients login OK\n"), 4);
  EXPECT_EQ(log_.occurrences("closed\n"), 0) << log_.text();
}

// What a source sends in one write of several receives (2048 bytes each)
// reaches every rover whole and in order, each receive with its own line as
// before, raw or in chunks whose lines fall across the receives; a fault in
// the chunks ends the source after the rovers have the data before it.
TEST_F(FleetTest, AWriteOfSeveralReceivesReachesEveryRoverWholeWithALineAReceive) {
  settings_.maxClients = 3;
  start();
  const std::string data = randomBytes(5000, 5);
  auto inChunks = [&data](std::initializer_list<std::size_t> sizes) {
    std::string body;
    std::size_t at = 0;
    for (std::size_t size : sizes) {
      char line[16];
      std::snprintf(line, sizeof line, "%zx\r\n", size);
      body += line + data.substr(at, size) + "\r\n";
      at += size;
    }
    return body;
  };
  struct Case {
    const char* name;
    std::string login;
    std::string loginReply;
    std::string body;
    std::string relayed;
    std::vector<std::string> lines;  // the "Bandwidth size" lines, in order
    const char* end;                 // the source's last line, if it is ended
  };
  const Case cases[] = {
      {"raw", kSourceLogin, kReply, data, data, {"2048", "2048", "904"}, nullptr},
      {"chunked", kNtrip2SourceLogin, kContinue + kNtrip2SourceReply,
       inChunks({1000, 3000, 1000}), data, {"2036", "2041", "923"}, nullptr},
      {"chunked, then a fault", kNtrip2SourceLogin, kContinue + kNtrip2SourceReply,
       inChunks({1000, 3000}) + "zz\r\n", data.substr(0, 4000), {"2036", "1964"},
       "source sent a malformed chunk, closed\n"}};
  std::vector<std::unique_ptr<Peer>> rovers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = source();
    const std::time_t since = std::time(nullptr);
    ASSERT_TRUE(src->send(c.login));
    ASSERT_EQ(receiveReply(*src, c.loginReply, since), c.loginReply);
    while (rovers.size() < 3) rovers.push_back(loggedInRover(caster_->clientPort(), false));
    const std::size_t before = log_.text().size();
    const std::string end = c.end ? c.end : "source disconnected\n";
    const int ends = log_.occurrences(end);
    ASSERT_TRUE(src->send(c.body));
    for (auto& rov : rovers) EXPECT_TRUE(rov->receive(c.relayed.size()) == c.relayed);
    if (c.end) {
      EXPECT_TRUE(src->closedByCaster());
    } else {
      src->close();
    }
    EXPECT_TRUE(log_.waitFor(end, ends + 1));
    std::string expected;
    for (const std::string& size : c.lines) expected += "Bandwidth size : " + size + " : Byte\n";
    std::string lines;
    const std::string text = log_.text().substr(before);
    for (std::size_t at = text.find("Bandwidth size"); at != std::string::npos;
         at = text.find("Bandwidth size", at + 1))
      lines += text.substr(at, text.find('\n', at) + 1 - at);
    EXPECT_EQ(lines, expected);
    for (auto& rov : rovers) EXPECT_TRUE(rov->silentFor(0ms)) << "nothing more";
  }
}

// A rover that never reads, alone or among readers: dropped when its queue
// is full or when it has not drained for the deadline, while the others
// get every byte and the source is never held back. Alone in a caster for
// several rovers it must not hold the base either: the base would look
// stalled on the status page, and a new rover would find no stream.
struct StuckCase {
  const char* name;
  std::size_t readers;
  std::size_t queueBytes;
  int sendTimeoutSeconds;
  const char* dropLine;
};

class StuckRoverTest : public CasterTest,
                       public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckRoverTest, IsDroppedAndTheOthersKeepFlowing) {
  settings_.maxClients = 4;
  settings_.roverQueueBytes = GetParam().queueBytes;
  settings_.sendTimeoutSeconds = GetParam().sendTimeoutSeconds;
  start();
  auto src = source();
  ASSERT_TRUE(src->send(kSourceLogin));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  auto stuck = loggedInRover(caster_->clientPort(), false);
  std::vector<std::unique_ptr<Peer>> readers;
  for (std::size_t i = 0; i < GetParam().readers; ++i)
    readers.push_back(loggedInRover(caster_->clientPort(), i % 2 == 0));

  // 1.6 MiB in 2 s or more: far more than the stuck rover's kernel buffers hold.
  const std::string data = randomBytes(1600 << 10, 11);
  Readers reading(readers, data.size());
  ASSERT_TRUE(sendPaced(*src, data, &reading));
  for (const std::string& got : reading.all()) EXPECT_TRUE(got == data);
  EXPECT_TRUE(log_.waitFor(GetParam().dropLine));
  EXPECT_TRUE(stuck->closedByCaster());
  EXPECT_EQ(log_.occurrences("closed\n"), 1) << log_.text();

  // The stream went on all along: a rover logging in now gets what the
  // source sends now (behind the tail kept for a new rover).
  auto next = loggedInRover(caster_->clientPort(), false);
  ASSERT_TRUE(src->send("now"));
  const std::string tail = next->receiveUntil("now");
  EXPECT_TRUE(tail.size() >= 3 && tail.compare(tail.size() - 3, 3, "now") == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Fleet, StuckRoverTest,
    ::testing::Values(
        StuckCase{"QueueFullAmongReaders", 2, 8192, 60, "clients queue full, closed\n"},
        StuckCase{"SendTimeoutAmongReaders", 2, 64 << 20, 1, "clients send timeout, closed\n"},
        StuckCase{"QueueFullAlone", 0, 8192, 60, "clients queue full, closed\n"}),
    [](const ::testing::TestParamInfo<StuckCase>& param) { return std::string(param.param.name); });

TEST_F(FleetTest, AtTheLimitALoginReplacesItsAccountsOldestConnection) {
  settings_.maxClients = 2;
  start();
  auto src = source();
  ASSERT_TRUE(src->send(kSourceLogin));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  auto oldest = loggedInRover(caster_->clientPort(), false);
  auto newer = loggedInRover(caster_->clientPort(), true);
  auto next = loggedInRover(caster_->clientPort(), false);
  EXPECT_TRUE(oldest->closedByCaster());
  EXPECT_TRUE(log_.waitFor("clients replaced by a new login, closed\n"));
  ASSERT_TRUE(src->send("after"));
  EXPECT_EQ(newer->receive(5), "after");
  EXPECT_EQ(next->receive(5), "after");
}

TEST_F(FleetTest, ARoverFloodingUpstreamIsDroppedOneReportingPositionsIsNot) {
  settings_.maxClients = 3;
  start();
  auto src = source();
  ASSERT_TRUE(src->send(kSourceLogin));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  auto reporting = loggedInRover(caster_->clientPort(), false);
  auto flooding = loggedInRover(caster_->clientPort(), true);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(reporting->send(kGga));

  std::atomic<bool> stop{false};
  auto flood = std::async(std::launch::async, [&] {
    const std::string junk(64 * 1024, 'x');
    while (!stop && flooding->send(junk)) {
    }
  });
  EXPECT_TRUE(log_.waitFor("clients sent too much upstream, closed\n"));
  stop = true;
  flood.get();
  ASSERT_TRUE(src->send("still"));
  EXPECT_EQ(reporting->receive(5), "still");
  EXPECT_EQ(log_.occurrences("closed\n"), 1) << log_.text();
}

// Who gets a place at a limit, the caster's or the mountpoint's: the
// account's own oldest connection on that mountpoint is the one replaced,
// and an account with none there is refused. (The wire's 503 needs a
// second account, which only an accounts file gives.)
TEST(Admission, ReplacesOnlyItsAccountsOldestConnectionOnItsMountpoint) {
  RoverList owned;
  std::vector<Rover*> rovers;
  for (const char* user : {"tractor", "drone", "tractor"}) {
    owned.push_back(std::make_unique<Rover>());
    owned.back()->login.user = user;
    rovers.push_back(owned.back().get());
  }
  struct Case {
    std::size_t mountLimit;  // 0: none
    std::size_t allRovers;   // on every mountpoint
    std::size_t maxClients;
    const char* user;
    bool admitted;
    Rover* replaced;
  };
  for (const Case& c : {Case{0, 3, 4, "survey", true, nullptr},
                        Case{0, 3, 4, "tractor", true, nullptr},
                        Case{0, 3, 3, "tractor", true, rovers[0]},
                        Case{0, 3, 3, "drone", true, rovers[1]},
                        Case{0, 3, 3, "survey", false, nullptr},
                        Case{0, 3, 2, "drone", true, rovers[1]},
                        Case{0, 3, 1, "Tractor", false, nullptr},
                        // The mountpoint's own limit, the caster far from its.
                        Case{4, 10, 100, "survey", true, nullptr},
                        Case{3, 10, 100, "drone", true, rovers[1]},
                        Case{3, 10, 100, "survey", false, nullptr},
                        // Rovers elsewhere fill the caster: only its own
                        // account's oldest here makes room.
                        Case{0, 10, 10, "drone", true, rovers[1]},
                        Case{0, 10, 10, "survey", false, nullptr}}) {
    SCOPED_TRACE(std::string(c.user) + " at " + std::to_string(c.mountLimit) + "/" +
                 std::to_string(c.allRovers) + "/" + std::to_string(c.maxClients));
    Admission got = admission(rovers, c.mountLimit, c.allRovers, c.maxClients, c.user);
    EXPECT_EQ(got.admitted, c.admitted);
    EXPECT_EQ(got.replaced, c.replaced);
  }
}

}  // namespace
}  // namespace corvanel::testing
