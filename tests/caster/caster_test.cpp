// The caster core run in-process on ephemeral ports, driven by loopback
// peers.
#include <gtest/gtest.h>

#include "caster_fixture.h"

namespace corvanel::testing {
namespace {

TEST_F(CasterTest, RelaysTheSourceStreamToTheRoverUnchanged) {
  start();
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  std::string data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(i * 7));
  ASSERT_TRUE(src->send(data));
  EXPECT_EQ(rov->receive(data.size()), data);
  EXPECT_TRUE(log_.waitFor("Bandwidth size : "));
}

// Lines are written a wake at a time, but never held while the caster
// waits: the line of the last receive shows with nothing coming after it.
TEST_F(CasterTest, ShowsTheLastLineWhileNothingElseHappens) {
  start();
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  ASSERT_TRUE(src->send("tail"));
  EXPECT_EQ(rov->receive(4), "tail");
  EXPECT_TRUE(log_.waitFor("Bandwidth size : 4 : Byte\n")) << log_.text();
}

TEST_F(CasterTest, ForwardsSourceBytesThatCameWithItsLoginFirst) {
  start();
  auto src = source();
  ASSERT_TRUE(src->send(kSourceLogin + "FIRST"));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  ASSERT_TRUE(log_.waitFor("source login OK\n"));
  ASSERT_TRUE(src->send("SECOND"));  // kept for the rover meanwhile
  auto rov = rover();
  ASSERT_TRUE(rov->send(kRoverLogin + "$GPGGA,ignored*00\r\n"));
  EXPECT_EQ(rov->receive(kReply.size() + 11), kReply + "FIRSTSECOND");
  EXPECT_TRUE(log_.waitFor("Bandwidth size : 11 : Byte\n"))
      << "what the rover missed is one chunk of its own:\n" << log_.text();
}

TEST_F(CasterTest, TestsEachRequestOnAConnectionAfresh) {
  start();
  auto src = source();
  ASSERT_TRUE(src->send("SOURCE wrong MOUNT\r\n\r\n"));
  ASSERT_TRUE(log_.waitFor("revData size :"));
  EXPECT_TRUE(src->silentFor(std::chrono::milliseconds(200)))
      << "a failed login gets no answer";
  ASSERT_TRUE(src->send(kSourceLogin));
  EXPECT_EQ(src->receive(kReply.size()), kReply);

  auto rov = rover();
  ASSERT_TRUE(rov->send(
      "GET /MOUNT HTTP/1.0\r\nAuthorization: Basic cm92ZXI6d3Jvbmc=\r\n\r\n"));
  ASSERT_TRUE(log_.waitFor("revData size :", 3));
  EXPECT_TRUE(rov->silentFor(std::chrono::milliseconds(200)));
  ASSERT_TRUE(rov->send(kRoverLogin));
  EXPECT_EQ(rov->receive(kReply.size()), kReply);
}

TEST_F(CasterTest, AcceptsARequestSentOneByteAtATime) {
  start();
  auto src = source();
  for (std::size_t i = 0; i < kSourceLogin.size(); ++i) {
    ASSERT_TRUE(src->send(kSourceLogin.substr(i, 1)));
    if (i + 1 < kSourceLogin.size()) {
      ASSERT_TRUE(src->silentFor(std::chrono::milliseconds(2)));
    }
  }
  EXPECT_EQ(src->receive(kReply.size()), kReply);
}

TEST_F(CasterTest, DropsABrokenLoginAndAcceptsTheNextPeerOnThatSide) {
  start(1);
  struct Case {
    const char* name;
    std::string bytes;  // sent, then the peer waits
    bool closeAfter;
    const char* line;
  };
  const Case cases[] = {
      {"closes during login", "SOURCE src-pw", true,
       "sources disconnected before login\n"},
      {"request too long", std::string(2049, 'x'), false,
       "sources request too long, closed\n"},
      {"idle past the deadline", "", false, "sources login timeout, closed\n"},
  };
  int attempts = 0;
  for (const Case& c : cases) {
    auto src = source();
    ++attempts;
    ASSERT_TRUE(log_.waitFor("sources connected OK", attempts)) << c.name;
    if (!c.bytes.empty()) {
      ASSERT_TRUE(src->send(c.bytes)) << c.name;
    }
    if (c.closeAfter) {
      src->close();
    } else {
      EXPECT_TRUE(src->closedByCaster()) << c.name;
    }
    EXPECT_TRUE(log_.waitFor(c.line)) << c.name << "\n" << log_.text();
  }
  auto src = source();
  ASSERT_TRUE(src->send(kSourceLogin));
  EXPECT_EQ(src->receive(kReply.size()), kReply);
}

TEST_F(CasterTest, ResumesToTheSameRoverWhenANewSourceLogsIn) {
  start();
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  ASSERT_TRUE(src->send("one"));
  ASSERT_EQ(rov->receive(3), "one");
  src->close();
  ASSERT_TRUE(log_.waitFor("source disconnected\n"));
  auto next = source();
  ASSERT_TRUE(next->send(kSourceLogin + "two"));
  ASSERT_EQ(next->receive(kReply.size()), kReply);
  EXPECT_EQ(rov->receive(3), "two");
  EXPECT_TRUE(log_.waitFor("clients login OK\n", 1));
  EXPECT_FALSE(log_.waitFor("waitting clients connected\n", 2,
                            std::chrono::milliseconds(0)))
      << "the kept rover needs no new client phase";
}

TEST_F(CasterTest, ServesTheNextRoverAfterOneLeaves) {
  start();
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  rov->close();
  ASSERT_TRUE(log_.waitFor("clients disconnected\n"));
  ASSERT_TRUE(log_.waitFor("waitting clients connected\n", 2));
  ASSERT_TRUE(src->send("held"));  // waits until the next rover is in
  auto next = rover();
  ASSERT_TRUE(next->send(kRoverLogin));
  EXPECT_EQ(next->receive(kReply.size() + 4), kReply + "held");
}

TEST_F(CasterTest, NoticesARoverLeavingWhileItWaitsForASource) {
  start();
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  src->close();
  ASSERT_TRUE(log_.waitFor("source disconnected\n"));
  ASSERT_TRUE(rov->send("$GPGGA upstream report\r\n"));
  rov->close();
  ASSERT_TRUE(log_.waitFor("clients disconnected\n"));
  auto next = source();
  ASSERT_TRUE(next->send(kSourceLogin + "x"));
  ASSERT_EQ(next->receive(kReply.size()), kReply);
  EXPECT_TRUE(log_.waitFor("waitting clients connected\n", 2))
      << "a new client phase follows the source's login";
}

TEST_F(CasterTest, DiscardsWhatTheRoverSendsUpstream) {
  start();
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(rov->send(kGga));
    ASSERT_TRUE(src->send("rtcm" + std::to_string(i) + ";"));
    std::string expected = "rtcm" + std::to_string(i) + ";";
    ASSERT_EQ(rov->receive(expected.size()), expected);
  }
}

// Everything the caster sends on the connection until it closes it; a
// connection left open fails the check after the wait limit.
std::string answerUntilClosed(Peer& peer, std::size_t expectedSize) {
  std::string got = peer.receive(expectedSize + 1);
  EXPECT_TRUE(peer.closedByCaster())
      << "the caster keeps the connection open";
  return got;
}

TEST_F(CasterTest, AnswersASourcetableRequestAndThenServesARover) {
  start();
  auto src = source();
  ASSERT_TRUE(src->send(kSourceLogin));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"without credentials, as gpsd asks",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: NTRIP gpsd/3.22\r\n"
       "Connection: close\r\n\r\n"},
      {"with the rover's credentials",
       "GET / HTTP/1.0\r\nAuthorization: Basic cm92ZXI6cm92ZXItcHc=\r\n\r\n"},
      {"after a failed login on the same connection",
       "GET /MOUNT HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n"},
  };
  int answered = 0;
  for (const Case& c : cases) {
    auto asking = rover();
    ASSERT_TRUE(asking->send(c.request)) << c.name;
    EXPECT_EQ(answerUntilClosed(*asking, kMinimalTable.size()), kMinimalTable)
        << c.name;
    ++answered;
    EXPECT_TRUE(log_.waitFor("clients sourcetable sent, closed\n", answered))
        << c.name;
  }

  ASSERT_TRUE(src->send("stream"));
  auto rov = rover();
  ASSERT_TRUE(rov->send(kRoverLogin));
  EXPECT_EQ(rov->receive(kReply.size() + 6), kReply + "stream");
  std::string log = log_.text();
  EXPECT_EQ(log.find("cm92ZXI6cm92ZXItcHc="), std::string::npos) << log;
  EXPECT_EQ(log.find("rover-pw"), std::string::npos) << log;
}

// The table for one record.
std::string tableOf(const std::string& record) {
  const std::string body = record + "\r\nENDSOURCETABLE\r\n";
  return "SOURCETABLE 200 OK\r\nServer: Corvanel/0.1.1\r\n"
         "Content-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(CasterTest, ListsTheSourceNowLoggedInWithItsOwnStrHeader) {
  start();
  auto src = source();
  // A lone CR inside the header value must not start a line of its own.
  ASSERT_TRUE(src->send(
      "SOURCE src-pw /BASE1\r\nSTR: STR;x;Town\rSTR;EVIL;;RTCM 3\r\n\r\n"));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  auto asking = rover();
  ASSERT_TRUE(asking->send("GET / HTTP/1.1\r\n\r\n"));
  std::string table = tableOf("STR;BASE1;TownSTR;EVIL;;RTCM 3;;;;;;;;;;;;;");
  EXPECT_EQ(answerUntilClosed(*asking, table.size()), table);

  auto rov = rover();
  ASSERT_TRUE(rov->send(kRoverLogin));
  ASSERT_EQ(rov->receive(kReply.size()), kReply);
  src->close();
  ASSERT_TRUE(log_.waitFor("source disconnected\n"));
  rov->close();
  ASSERT_TRUE(log_.waitFor("clients disconnected\n"));
  auto next = source();
  ASSERT_TRUE(next->send("SOURCE src-pw BASE2\r\nSTR: \r\n\r\n"));
  ASSERT_EQ(next->receive(kReply.size()), kReply);
  asking = rover();
  ASSERT_TRUE(asking->send("GET / HTTP/1.0\r\n\r\n"));
  table = tableOf("STR;BASE2;BASE2;RTCM 3;;0;;;;0.00;0.00;0;0;;;B;N;0;");
  EXPECT_EQ(answerUntilClosed(*asking, table.size()), table)
      << "nothing of the earlier source's header is left";
}

}  // namespace
}  // namespace corvanel::testing
