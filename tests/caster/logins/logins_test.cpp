// Logins side by side: many connections at once, the longest waiting one
// evicted by one too many, and the failure budget under a flood of guesses.
#include <gtest/gtest.h>

#include <vector>

#include "caster_fixture.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

using LoginsTest = CasterTest;

TEST_F(LoginsTest, LogsInEachConnectionAsSoonAsItsRequestIsComplete) {
  start();
  // Three sources half-way through their requests; the one that finishes
  // first logs in first, whatever the order they connected in.
  std::vector<std::unique_ptr<Peer>> sources;
  for (int i = 0; i < 3; ++i) {
    sources.push_back(source());
    ASSERT_TRUE(sources.back()->send("SOURCE src-pw MOUNT\r\n"));
  }
  ASSERT_TRUE(log_.waitFor("revData size :", 3));
  ASSERT_TRUE(sources[2]->send("\r\n"));
  EXPECT_EQ(sources[2]->receive(kReply.size()), kReply);
  EXPECT_TRUE(sources[0]->silentFor(0ms));

  // Rovers likewise, with the source's stream reaching the one that got in.
  std::vector<std::unique_ptr<Peer>> rovers;
  for (int i = 0; i < 3; ++i) rovers.push_back(rover());
  ASSERT_TRUE(log_.waitFor("clients connected OK", 3));
  ASSERT_TRUE(rovers[1]->send(kRoverLogin));
  ASSERT_EQ(rovers[1]->receive(kReply.size()), kReply);
  ASSERT_TRUE(sources[2]->send("rtcm"));
  EXPECT_EQ(rovers[1]->receive(4), "rtcm");
  EXPECT_TRUE(rovers[0]->silentFor(0ms));
}

TEST_F(LoginsTest, OneConnectionTooManyClosesTheLongestWaiting) {
  // All from one address here: the side's limit alone.
  settings_.maxLoginsPerAddress = 16;
  start();
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(source());
    ASSERT_TRUE(log_.waitFor("sources connected OK", i + 1));
  }
  EXPECT_TRUE(idle[0]->silentFor(50ms)) << "16 may wait at once";
  auto real = source();
  ASSERT_TRUE(real->send(kSourceLogin));
  EXPECT_EQ(real->receive(kReply.size()), kReply);
  EXPECT_TRUE(idle[0]->closedByCaster());
  EXPECT_TRUE(log_.waitFor(
      "sources too many logins, closed the longest waiting from 127.0.0.1:"));
  EXPECT_TRUE(idle[1]->silentFor(0ms)) << "only the longest waiting goes";
}

TEST_F(LoginsTest, AnAddressHoldingItsFourSlotsMakesRoomFromItsOwn) {
  start();
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(source());
    ASSERT_TRUE(log_.waitFor("sources connected OK", i + 1));
  }
  auto fifth = source();
  ASSERT_TRUE(fifth->send(kSourceLogin));
  EXPECT_EQ(fifth->receive(kReply.size()), kReply);
  EXPECT_TRUE(idle[0]->closedByCaster());
  EXPECT_TRUE(log_.waitFor(
      "sources too many logins, closed the longest waiting from 127.0.0.1:"));
  EXPECT_TRUE(idle[1]->silentFor(0ms)) << "only its oldest goes";
}

TEST_F(LoginsTest, AFailedLoginSaysWhyAndFromWhereButNeverTheSecret) {
  start();
  auto src = source();
  ASSERT_TRUE(src->send("SOURCE guess-1234 MOUNT\r\n\r\n"));
  ASSERT_TRUE(log_.waitFor("sources login failed from 127.0.0.1:"));
  ASSERT_TRUE(src->send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(log_.waitFor(": not an NTRIP login\n"));
  ASSERT_TRUE(src->send(kSourceLogin));
  ASSERT_EQ(src->receive(kReply.size()), kReply);

  auto rov = rover();
  // wrong:guess-5678
  ASSERT_TRUE(rov->send(
      "GET /MOUNT HTTP/1.0\r\nAuthorization: Basic d3Jvbmc6Z3Vlc3MtNTY3OA==\r\n\r\n"
      "GET /MOUNT HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(log_.waitFor(": no credentials\n"));
  const std::string log = log_.text();
  EXPECT_NE(log.find("sources login failed from 127.0.0.1:"), std::string::npos);
  EXPECT_NE(log.find(": wrong password\n"), std::string::npos) << log;
  EXPECT_NE(log.find("clients login failed from 127.0.0.1:"), std::string::npos);
  EXPECT_NE(log.find(": wrong credentials\n"), std::string::npos) << log;
  for (const char* secret : {"guess-1234", "guess-5678", "d3Jvbmc6Z3Vlc3MtNTY3OA"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  EXPECT_TRUE(rov->silentFor(0ms)) << "a failed 1.0 login gets no answer";
}

// Pipelined guesses on several connections are tested at the budget's rate;
// the real source, whose request comes last, still gets in within 2 s.
TEST_F(LoginsTest, GuessesAreHeldToTheBudgetAndTheRealPeerGetsIn) {
  // Guessers and the real source share 127.0.0.1 here, so the rules per
  // address are widened to show the side's own budget.
  settings_.maxLoginsPerAddress = 16;
  settings_.failedTestsPerAddressPerSecond = 10;
  start();
  std::string guesses;
  for (int i = 0; i < 1000; ++i)
    guesses += "SOURCE guess" + std::to_string(i) + " MOUNT\r\n\r\n";
  auto began = Clock::now();
  std::vector<std::unique_ptr<Peer>> flood;
  for (int i = 0; i < 8; ++i) {
    flood.push_back(source());
    ASSERT_TRUE(flood.back()->send(guesses.substr(0, 2000)));
  }
  ASSERT_TRUE(log_.waitFor("sources login failed", 10));
  auto real = source();
  ASSERT_TRUE(real->send(kSourceLogin));
  EXPECT_EQ(real->receive(kReply.size(), 2s), kReply);
  auto took = Clock::now() - began;
  const int failures = log_.occurrences("login failed");
  // For as long as the flood went on.
  EXPECT_LE(failures, failuresAllowed(took)) << failures << " failures\n"
                                             << log_.text();
}

// A sourcetable request tries no secret, but it pays its address's ration
// (2 a second) like a failed test: one host cannot ask thousands a second.
TEST_F(LoginsTest, ASourcetableRequestTakesATurnAndPaysForIt) {
  start();
  auto src = source();
  ASSERT_TRUE(src->send(kSourceLogin));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  std::vector<std::unique_ptr<Peer>> asking;
  for (int i = 0; i < 3; ++i) {
    asking.push_back(rover());
    ASSERT_TRUE(asking.back()->send("GET / HTTP/1.0\r\n\r\n"));
  }
  ASSERT_TRUE(log_.waitFor("clients sourcetable sent, closed\n", 2));
  EXPECT_TRUE(asking[2]->silentFor(200ms)) << "the third waits its turn";
  EXPECT_TRUE(log_.waitFor("clients sourcetable sent, closed\n", 3));
  EXPECT_TRUE(asking[2]->closedByCaster());
}

// A request that could be read two ways is neither: with the right
// password, its upload is still refused, and says why.
TEST_F(LoginsTest, AMalformedRequestIsAFailedLoginWithItsReason) {
  start();
  auto src = source();
  std::string twoCodings = kNtrip2SourceLogin;
  twoCodings.insert(twoCodings.size() - 2, "Transfer-Encoding: identity\r\n");
  ASSERT_TRUE(src->send(twoCodings));
  EXPECT_TRUE(log_.waitFor("sources login failed from 127.0.0.1:"));
  EXPECT_TRUE(log_.waitFor(": malformed request\n"));
  EXPECT_TRUE(src->silentFor(0ms)) << "no 401: it is no login to answer";
  ASSERT_TRUE(src->send(kSourceLogin));
  EXPECT_EQ(src->receive(kReply.size()), kReply);
}

}  // namespace
}  // namespace corvanel::testing
