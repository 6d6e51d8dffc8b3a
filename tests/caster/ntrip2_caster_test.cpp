// NTRIP 2.0 peers on the caster core: the HTTP/1.1 answers on both sides,
// 401s, and chunked uploads decoded on their way to the rover.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "caster_fixture.h"

namespace corvanel {
namespace {

using testing::CasterTest;
using testing::Peer;
using testing::receiveReply;

using testing::kContinue;
using testing::kNtrip2RoverLogin;
using testing::kNtrip2SourceLogin;
using testing::kNtrip2SourceReply;
using testing::kNtrip2StreamReply;
using testing::kNtrip2Unauthorized;
using testing::kReply;
using testing::kRoverLogin;
using testing::kSourceLogin;
using namespace std::chrono_literals;

using Ntrip2Test = CasterTest;

// A 2.0 upload without chunks, with its record for the table.
const std::string kRawUpload =
    "POST /MOUNT HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n"
    "Authorization: Basic OnNyYy1wdw==\r\n"
    "Ntrip-STR: STR;MOUNT;Town;RTCM 3.2\r\n\r\n";

// data as a chunked body, in chunks of random sizes, some with an extension.
std::string chunked(const std::string& data, unsigned seed) {
  std::mt19937 random(seed);
  std::ostringstream body;
  for (std::size_t at = 0; at < data.size();) {
    std::size_t size = std::min<std::size_t>(1 + random() % 3000, data.size() - at);
    body << std::hex << size << (random() % 4 == 0 ? ";q=\"a;b\"" : "") << "\r\n"
         << data.substr(at, size) << "\r\n";
    at += size;
  }
  return body.str();
}

// Sends bytes in pieces of random sizes, so that chunk lines and data fall
// across the caster's receives in many ways.
void sendInPieces(Peer& peer, const std::string& bytes, unsigned seed) {
  std::mt19937 random(seed);
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t size = std::min<std::size_t>(1 + random() % 700, bytes.size() - at);
    ASSERT_TRUE(peer.send(bytes.substr(at, size)));
    at += size;
  }
}

// The sum of the "Bandwidth size" lines in log from the offset on, and
// whether any of them said 0.
struct Bandwidth {
  long long total = 0;
  bool zeroLine = false;
};
Bandwidth bandwidthFrom(const std::string& log, std::size_t from) {
  const std::string prefix = "Bandwidth size : ";
  Bandwidth bandwidth;
  for (std::size_t at = log.find(prefix, from); at != std::string::npos;
       at = log.find(prefix, at + 1)) {
    long long size = std::stoll(log.substr(at + prefix.size()));
    bandwidth.total += size;
    bandwidth.zeroLine = bandwidth.zeroLine || size == 0;
  }
  return bandwidth;
}

TEST_F(Ntrip2Test, AnswersEachRoverRequestAsItsVersionAsks) {
  start();
  auto src = source();
  std::time_t since = std::time(nullptr);
  ASSERT_TRUE(src->send(kRawUpload));
  ASSERT_EQ(receiveReply(*src, kNtrip2SourceReply, since), kNtrip2SourceReply)
      << "no 100 Continue where the request did not ask for it";

  enum class Then { closed, unanswered, streams };
  struct Case {
    const char* name;
    std::string request;
    std::string answer;
    Then then;
    std::vector<std::string> lines;
  };
  const std::string version = "Ntrip-Version: Ntrip/2.0\r\n";
  const Case cases[] = {
      {"2.0 sourcetable, listing the Ntrip-STR record",
       "GET / HTTP/1.1\r\n" + version + "\r\n",
       testing::ntrip2TableOf("STR;MOUNT;Town;RTCM 3.2;;;;;;;;;;;;;;;"),
       Then::closed, {"clients sourcetable sent, closed\n"}},
      {"2.0 wrong credentials",
       "GET /MOUNT HTTP/1.1\r\n" + version +
           "Authorization: Basic cm92ZXI6d3Jvbmc=\r\n\r\n",
       kNtrip2Unauthorized, Then::closed,
       {"clients login failed from 127.0.0.1:", ": wrong credentials\n",
        "clients 401 Unauthorized sent, closed\n"}},
      {"2.0 no credentials", "GET /MOUNT HTTP/1.1\r\n" + version + "\r\n",
       kNtrip2Unauthorized, Then::closed,
       {": no credentials\n", "clients 401 Unauthorized sent, closed\n"}},
      {"2.0 request that is no login", "PUT /MOUNT HTTP/1.1\r\n" + version + "\r\n",
       "", Then::unanswered, {": not an NTRIP login\n"}},
      {"HTTP/1.1 without the header: 1.0, unanswered",
       "GET /MOUNT HTTP/1.1\r\nAuthorization: Basic cm92ZXI6d3Jvbmc=\r\n\r\n", "",
       Then::unanswered, {": wrong credentials\n"}},
      {"2.0 login as curl sends it", kNtrip2RoverLogin, kNtrip2StreamReply,
       Then::streams, {"clients login OK\n"}},
      {"HTTP/1.1 login without the header, as gpsd sends it",
       "GET /MOUNT HTTP/1.1\r\nAuthorization: Basic cm92ZXI6cm92ZXItcHc=\r\n\r\n",
       kReply, Then::streams, {"clients login OK\n"}},
  };
  std::map<std::string, int> seen;
  for (const Case& c : cases) {
    since = std::time(nullptr);
    auto asking = rover();
    ASSERT_TRUE(asking->send(c.request)) << c.name;
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(log_.waitFor(line, ++seen[line])) << c.name << "\n" << log_.text();
    }
    if (c.then == Then::unanswered) {
      EXPECT_TRUE(asking->silentFor(100ms)) << c.name;
      continue;
    }
    EXPECT_EQ(receiveReply(*asking, c.answer, since), c.answer) << c.name;
    if (c.then == Then::closed) {
      EXPECT_TRUE(asking->closedByCaster()) << c.name;
      continue;
    }
    // A body without Transfer-Encoding is raw stream, chunk-like or not.
    ASSERT_TRUE(src->send("3\r\nabc\r\n"));
    EXPECT_EQ(asking->receive(8), "3\r\nabc\r\n") << c.name;
  }
}

TEST_F(Ntrip2Test, RelaysAChunkedUploadAsItsDataAloneUntilItsLastChunk) {
  start();
  auto first = source();
  ASSERT_TRUE(first->send(kSourceLogin));
  ASSERT_EQ(first->receive(kReply.size()), kReply);
  auto rov = rover();
  std::time_t since = std::time(nullptr);
  ASSERT_TRUE(rov->send(kNtrip2RoverLogin));
  ASSERT_EQ(receiveReply(*rov, kNtrip2StreamReply, since), kNtrip2StreamReply);
  first->close();
  ASSERT_TRUE(log_.waitFor("source disconnected\n"));

  // The rover stays for the 2.0 base that comes next. Behind its request
  // comes a chunk line alone: no data yet, so no line and nothing sent.
  auto base = source();
  since = std::time(nullptr);
  ASSERT_TRUE(base->send(kNtrip2SourceLogin + "5\r\n"));
  ASSERT_EQ(receiveReply(*base, kContinue + kNtrip2SourceReply, since),
            kContinue + kNtrip2SourceReply);
  const std::size_t loggedIn = log_.text().size();
  const std::string data = testing::randomBytes(100000, 11);
  sendInPieces(*base, "hello\r\n" + chunked(data, 12), 13);
  EXPECT_TRUE(rov->receive(5 + data.size()) == "hello" + data)
      << "relayed bytes differ";
  // The last chunk ends the source as a close would; the rover stays.
  ASSERT_TRUE(base->send("0\r\n\r\n"));
  EXPECT_TRUE(base->closedByCaster());
  EXPECT_TRUE(log_.waitFor("source sent the last chunk, closed\n"));
  // The rover may have every byte before the wake's lines are written;
  // the source's last line comes after them all.
  const Bandwidth bandwidth = bandwidthFrom(log_.text(), loggedIn);
  EXPECT_EQ(bandwidth.total, static_cast<long long>(5 + data.size()))
      << "the lines count the data the rover gets, not the chunk lines";
  EXPECT_FALSE(bandwidth.zeroLine);
  EXPECT_TRUE(log_.waitFor("waitting sources connected\n", 2));
  auto next = source();
  ASSERT_TRUE(next->send(kSourceLogin + "next"));
  ASSERT_EQ(next->receive(kReply.size()), kReply);
  EXPECT_EQ(rov->receive(4), "next");
}

TEST_F(Ntrip2Test, AMalformedChunkEndsTheSourceAfterTheDataBeforeIt) {
  start();
  struct Case {
    const char* name;
    std::string body;
    std::string relayed;
  };
  const Case cases[] = {
      {"size not hex", "4\r\ngood\r\nzz\r\nmore", "good"},
      {"data longer than its size", "4\r\ngoodX\r\n4\r\nmore\r\n", "good"},
      {"line feed without carriage return", "4\ngood\r\n", ""},
      {"chunk line over 1024 bytes", "4" + std::string(1100, ' ') + "\r\n", ""},
  };
  std::unique_ptr<Peer> rov;
  int dropped = 0;
  for (const Case& c : cases) {
    auto base = source();
    std::time_t since = std::time(nullptr);
    ASSERT_TRUE(base->send(kNtrip2SourceLogin));
    ASSERT_EQ(receiveReply(*base, kContinue + kNtrip2SourceReply, since),
              kContinue + kNtrip2SourceReply)
        << c.name;
    if (!rov) {
      rov = rover();
      ASSERT_TRUE(rov->send(kRoverLogin));
      ASSERT_EQ(rov->receive(kReply.size()), kReply);
    }
    ASSERT_TRUE(base->send(c.body)) << c.name;
    EXPECT_TRUE(log_.waitFor("source sent a malformed chunk, closed\n", ++dropped))
        << c.name;
    EXPECT_TRUE(base->closedByCaster()) << c.name;
    EXPECT_EQ(rov->receive(c.relayed.size()), c.relayed) << c.name;
    EXPECT_TRUE(rov->silentFor(0ms)) << c.name << ": nothing past the fault";
  }
}

TEST_F(Ntrip2Test, ARefusedUploadIsAnsweredWith401AndClosed) {
  start();
  const std::string version = "Ntrip-Version: Ntrip/2.0\r\n";
  struct Case {
    const char* name;
    std::string request;
    bool unauthorized;  // else unanswered, as 1.0
    const char* reason;
  };
  const Case cases[] = {
      {"curl with a wrong password",
       "POST /MOUNT HTTP/1.1\r\nAuthorization: Basic Ondyb25n\r\n"
       "Transfer-Encoding: chunked\r\n" + version + "Expect: 100-continue\r\n\r\n",
       true, ": wrong password\n"},
      {"no credentials", "POST /MOUNT HTTP/1.1\r\n" + version + "\r\n", true,
       ": no credentials\n"},
      {"SOURCE line with the 2.0 header", "SOURCE wrong MOUNT\r\n" + version + "\r\n",
       false, ": wrong password\n"},
      // Logins the HTTP way without the 2.0 header are told the same.
      {"POST without the 2.0 header",
       "POST /MOUNT HTTP/1.0\r\nAuthorization: Basic Ondyb25n\r\n\r\n", true,
       ": wrong password\n"},
      {"POST without the 2.0 header or credentials", "POST /MOUNT HTTP/1.1\r\n\r\n", true,
       ": no credentials\n"},
      {"SOURCE line with Basic credentials",
       "SOURCE /MOUNT HTTP/1.0\r\nAuthorization: Basic Ondyb25n\r\n\r\n", true,
       ": wrong password\n"},
  };
  std::map<std::string, int> seen;
  int refused = 0;
  for (const Case& c : cases) {
    auto base = source();
    std::time_t since = std::time(nullptr);
    ASSERT_TRUE(base->send(c.request)) << c.name;
    EXPECT_TRUE(log_.waitFor(c.reason, ++seen[c.reason])) << c.name;
    if (!c.unauthorized) {
      EXPECT_TRUE(base->silentFor(100ms)) << c.name;
      continue;
    }
    EXPECT_EQ(receiveReply(*base, kNtrip2Unauthorized, since), kNtrip2Unauthorized)
        << c.name << ": the 401 alone, no 100 Continue before it";
    EXPECT_TRUE(base->closedByCaster()) << c.name;
    EXPECT_TRUE(log_.waitFor("sources 401 Unauthorized sent, closed\n", ++refused))
        << c.name;
  }
  EXPECT_EQ(log_.text().find("source login OK"), std::string::npos);
}

// Uploaders seen in the wild: a POST with Basic credentials and no 2.0
// header, and a SOURCE line naming only the mountpoint with Basic
// credentials. Each logs in with the source password and streams.
TEST_F(Ntrip2Test, BasesThatLogInTheHttpWayWithoutThe20HeaderStream) {
  start();
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  };
  const Case cases[] = {
      {"POST, HTTP/1.0", "POST /MOUNT HTTP/1.0\r\nUser-Agent: uploader\r\n"
       "Authorization: Basic YmFzZTpzcmMtcHc=\r\n\r\n", kNtrip2SourceReply},
      {"POST, HTTP/1.1", "POST /MOUNT HTTP/1.1\r\nAuthorization: Basic OnNyYy1wdw==\r\n\r\n",
       kNtrip2SourceReply},
      {"SOURCE MOUNT", "SOURCE MOUNT\r\nAuthorization: Basic YmFzZTpzcmMtcHc=\r\n\r\n",
       kReply},
      {"SOURCE /MOUNT HTTP/1.0",
       "SOURCE /MOUNT HTTP/1.0\r\nAuthorization: Basic OnNyYy1wdw==\r\n\r\n", kReply},
  };
  int loggedIn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = source();
    const std::time_t since = std::time(nullptr);
    ASSERT_TRUE(base->send(c.request));
    ASSERT_EQ(receiveReply(*base, c.reply, since), c.reply);
    ASSERT_TRUE(log_.waitFor("source login OK", ++loggedIn)) << log_.text();
    auto rov = rover();
    ASSERT_TRUE(rov->send(kRoverLogin));
    ASSERT_EQ(rov->receive(kReply.size()), kReply);
    ASSERT_TRUE(base->send("rtcm"));
    EXPECT_EQ(rov->receive(4), "rtcm");
    base.reset();
    ASSERT_TRUE(log_.waitFor("source disconnected\n", loggedIn)) << log_.text();
  }
}

TEST_F(Ntrip2Test, AWaitingUploadIsAnsweredAndDecodedOnlyWhenItTakesOver) {
  settings_.sourceQuietSeconds = 1;
  start(5);
  std::unique_ptr<Peer> rov, second;
  waitBehindLiveBase(kNtrip2SourceLogin + "6\r\nsecond\r\n", rov, second);
  // curl sends the rest of its body after a second without an answer; it
  // waits, unread, with what came behind the request.
  ASSERT_TRUE(second->send("4;x=y\r\nmore\r\n"));
  EXPECT_TRUE(second->silentFor(300ms)) << "answered while the first is live";

  std::time_t since = std::time(nullptr);
  liveBase_->stop();
  EXPECT_EQ(receiveReply(*second, kContinue + kNtrip2SourceReply, since),
            kContinue + kNtrip2SourceReply);
  EXPECT_TRUE(log_.waitFor("source quiet for 1 s, replaced by a new login, closed\n"));
  std::string got = rov->receiveUntil("secondmore", 3s);
  EXPECT_EQ(got.find_first_not_of("live"), got.size() - 10) << got;
  ASSERT_TRUE(second->send("0\r\n\r\n"));
  EXPECT_TRUE(log_.waitFor("source sent the last chunk, closed\n"));
}

// Each 401 closes its connection, so a guesser needs one per guess; they
// are held to the side's failure budget all the same.
TEST_F(Ntrip2Test, Each401IsAFailedTestAgainstTheBudget) {
  settings_.maxLoginsPerSide = 64;
  // All from 127.0.0.1: the side's budget alone.
  settings_.maxLoginsPerAddress = 64;
  settings_.failedTestsPerAddressPerSecond = 10;
  start();
  const std::string guess =
      "POST /MOUNT HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n"
      "Authorization: Basic Ondyb25n\r\n\r\n";
  auto began = Clock::now();
  std::vector<std::unique_ptr<Peer>> guessers;
  for (int i = 0; i < 30; ++i) {
    guessers.push_back(source());
    ASSERT_TRUE(guessers.back()->send(guess));
  }
  ASSERT_TRUE(log_.waitFor("sources 401 Unauthorized sent, closed\n", 12));
  auto took = Clock::now() - began;
  EXPECT_LE(log_.occurrences("401 Unauthorized sent"), failuresAllowed(took))
      << log_.text();
  for (const auto& guesser : guessers) EXPECT_TRUE(guesser->closedByCaster());
}

}  // namespace
}  // namespace corvanel
