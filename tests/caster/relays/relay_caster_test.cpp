// Relayed mountpoints in-process against a scripted upstream caster: the
// failures it can show, the delays before the next try, rovers kept
// through them, on-demand connection, position reports, the password kept
// out of sight, the upstream's STR record. POSIX: the password file's
// permissions are checked.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <condition_variable>
#include <atomic>
#include <mutex>
#include <sstream>

#include "app/settings/options.h"
#include "caster/accounts/accounts_fixture.h"
#include "caster/recording/scratch_folder.h"
#include "caster/relays/scripted_upstream.h"
#include "caster_fixture.h"
#include "net/tls/tls.h"
#include "protocol/gnss/nmea.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

const std::string kUpstreamRecord =
    "STR;UP;Frankfurt;RTCM 3.3;1004(1),1005(10);2;GPS;EUREF;DEU;50.09;8.66;0;0;X;none;B;N;"
    "5000;";

bool asksForTable(const std::string& request) { return request.rfind("GET / ", 0) == 0; }

std::string tableAnswer(int version) {
  const std::string body = "CAS;other;2101;x;y;0;DEU;50;8;0.0.0.0;0;\r\n" + kUpstreamRecord +
                           "\r\nENDSOURCETABLE\r\n";
  if (version == 1) return "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
  return "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/sourcetable\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string streamAnswer(int version) {
  if (version == 1) return "ICY 200 OK\r\n";
  return "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/data\r\n"
         "Transfer-Encoding: chunked\r\n\r\n";
}

// Data as the upstream frames it: 2.0 casters send chunks.
std::string framed(int version, const std::string& data) {
  if (version == 1) return data;
  char size[16];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return size + std::string("\r\n") + data + "\r\n";
}

// What the upstream got from the relay after its request: position
// reports.
struct FromRelay {
  std::mutex mutex;
  std::condition_variable grew;
  std::string bytes;
  void add(const std::string& more) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      bytes += more;
    }
    grew.notify_all();
  }
  bool waitFor(const std::string& needle) {
    std::unique_lock<std::mutex> lock(mutex);
    return grew.wait_for(lock, kWaitLimit,
                         [&] { return bytes.find(needle) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes;
  }
};

// Streams WORD0; WORD1; ... every 50 ms until the relay goes or stop is
// set, keeping what the relay sends.
void streamTo(Peer& relay, int version, const std::string& word, const std::atomic<bool>& stop,
              FromRelay* heard = nullptr) {
  if (!relay.send(streamAnswer(version))) return;
  for (int n = 0; !stop; ++n) {
    if (!relay.send(framed(version, word + std::to_string(n) + ";"))) return;
    if (relay.silentFor(50ms)) continue;
    std::string got = relay.receive(1);
    if (got.empty()) return;
    if (heard) heard->add(got);
  }
}

class RelayTest : public CasterTest {
 protected:
  void SetUp() override {
    table_.name = "MOUNT";
    table_.upstream = "http://127.0.0.1:" + std::to_string(upstream_.port()) + "/UP";
    table_.upstreamQuietSeconds = 1;
    settings_.statusPort = freePort();
    settings_.maxClients = 8;
    settings_.relayRetryFirstMs = 200;
    settings_.relayRetryLongestMs = 800;
    settings_.relayRetryAfterRefusalMs = 600;
    settings_.relayIdleCloseMs = 300;
  }
  void startRelay(int loginTimeoutSeconds = 30) {
    settings_.mountpoints = {table_};
    start(loginTimeoutSeconds);
  }
  std::string status(const std::string& path) {
    Peer client(caster_->statusPort());
    EXPECT_TRUE(client.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    return client.receiveUntil("\x01never");
  }
  std::vector<std::string> streamRequests() {
    std::vector<std::string> requests;
    for (const auto& request : upstream_.requests())
      if (!asksForTable(request.text)) requests.push_back(request.text);
    return requests;
  }

  void TearDown() override {
    CasterTest::TearDown();
    // Its connections close, so the upstream's thread ends before the
    // flags it reads go.
    caster_.reset();
  }

  MountpointSettings table_;
  // What the upstream's behaviours share with the test; they outlive it.
  std::atomic<int> streams_{0};
  std::atomic<bool> dropFirst_{false};
  std::atomic<bool> never_{false};
  std::atomic<bool> closed_{false};
  FromRelay heard_;
  ScriptedUpstream upstream_;
};

struct FailureCase {
  const char* name;
  int version;
  // What the upstream does with the failing connections.
  std::function<void(Peer&, int version)> fail;
  std::string line;
  std::string state;
  bool refused;
};

void answerAndClose(Peer& relay, const std::string& answer) { relay.send(answer); }

const FailureCase kFailures[] = {
    {"unauthorized", 2,
     [](Peer& relay, int) {
       answerAndClose(relay, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
     },
     "upstream 127.0.0.1:PORT/UP refused the relay: 401 Unauthorized", "refused", true},
    {"bad password", 1,
     [](Peer& relay, int) { answerAndClose(relay, "ERROR - Bad Password\r\n"); },
     "upstream 127.0.0.1:PORT/UP refused the relay: ERROR - Bad Password", "refused", true},
    {"missing mountpoint", 1,
     [](Peer& relay, int) { answerAndClose(relay, tableAnswer(1)); },
     "upstream 127.0.0.1:PORT/UP refused the relay: a sourcetable: no mountpoint UP there",
     "refused", true},
    {"not found", 2,
     [](Peer& relay, int) {
       answerAndClose(relay, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
     },
     "upstream 127.0.0.1:PORT/UP refused the relay: 404 Not Found", "refused", true},
    {"stall", 2,
     [](Peer& relay, int version) {
       relay.send(streamAnswer(version) + framed(version, "x;"));
       relay.closedByCaster();
     },
     "upstream 127.0.0.1:PORT/UP failed: sent nothing for 1 s (a stall)", "backing off", false},
    {"close mid-stream", 1,
     [](Peer& relay, int version) { relay.send(streamAnswer(version) + "x;"); },
     "upstream 127.0.0.1:PORT/UP failed: closed the connection mid-stream", "backing off",
     false},
    {"garbage", 1, [](Peer& relay, int) { answerAndClose(relay, "SSH-2.0-OpenSSH_9.2\r\n"); },
     "upstream 127.0.0.1:PORT/UP failed: an answer that is neither NTRIP nor HTTP",
     "backing off", false},
};

class RelayFailureTest : public RelayTest,
                         public ::testing::WithParamInterface<FailureCase> {};

// The first connection streams; the upstream then drops it, fails the next
// two in the case's way, and streams again. The rover stays throughout.
TEST_P(RelayFailureTest, IsNamedOnceBackedOffAndTheRoverIsServedWhenItReturns) {
  const FailureCase& c = GetParam();
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(c.version));
    const int n = ++streams_;
    if (n == 1) return streamTo(relay, c.version, "a", dropFirst_);
    if (n <= 3) return c.fail(relay, c.version);
    streamTo(relay, c.version, "b", never_);
  });
  table_.upstreamNtrip = c.version;
  startRelay();
  auto rov = rover();
  ASSERT_TRUE(rov->send(kRoverLogin));
  ASSERT_EQ(rov->receive(kReply.size()), kReply);
  ASSERT_NE(rov->receiveUntil("a1;").find("a1;"), std::string::npos);
  dropFirst_ = true;

  std::string line = c.line;
  line.replace(line.find("PORT"), 4, std::to_string(upstream_.port()));
  ASSERT_TRUE(log_.waitFor(line)) << log_.text();
  const std::string json = status("/status.json");
  EXPECT_NE(json.find("\"state\":\"" + c.state + "\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"upstream\":\"127.0.0.1:" + std::to_string(upstream_.port()) + "/UP\""),
            std::string::npos);

  ASSERT_NE(rov->receiveUntil("b1;").find("b1;"), std::string::npos) << log_.text();
  EXPECT_EQ(log_.occurrences(line), 1) << log_.text();
  EXPECT_NE(log_.text().find("streaming again after: "), std::string::npos);
  EXPECT_NE(status("/metrics").find("corvanel_relay_reconnects_total{mountpoint=\"MOUNT\"} 3"),
            std::string::npos);

  // The second failure's delay is at least half of twice the first, and
  // never under the refusal's.
  std::vector<Clock::time_point> at;
  for (const auto& request : upstream_.requests())
    if (!asksForTable(request.text)) at.push_back(request.at);
  ASSERT_GE(at.size(), 4u);
  const auto least = c.refused ? 600ms : 200ms;
  EXPECT_GE(at[3] - at[2], least);
  if (c.refused) {
    EXPECT_GE(at[2] - at[1], least);
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, RelayFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& test) {
                           std::string name = test.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(RelayTest, OnDemandConnectsForTheFirstRoverThatWaitsAndClosesAfterTheLastLeft) {
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(2));
    // A slow upstream: the rover waits for it within its login deadline.
    relay.silentFor(300ms);
    streamTo(relay, 2, "s", never_);
    closed_ = true;
  });
  startRelay();
  EXPECT_NE(status("/status.json").find("\"state\":\"idle\""), std::string::npos);
  EXPECT_TRUE(upstream_.requests().empty());

  auto rov = rover();
  ASSERT_TRUE(rov->send(kNtrip2RoverLogin));
  ASSERT_TRUE(log_.waitFor("waiting for the upstream of mountpoint MOUNT"));
  const std::string reply = rov->receiveUntil("\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  ASSERT_NE(rov->receiveUntil("s2;").find("s0;s1;s2;"), std::string::npos);
  const std::vector<std::string> requests = streamRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /UP HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(upstream_.port()) +
                                   "\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP Corvanel/",
                              0),
            0u)
      << requests[0];

  rov->close();
  ASSERT_TRUE(log_.waitFor("closed, no rover on mountpoint MOUNT for 0.3 s"));
  ASSERT_TRUE(upstream_.waitForRequests(2));
  for (int i = 0; i < 250 && !closed_; ++i) upstream_.waitForRequests(99, 20ms);
  EXPECT_TRUE(closed_);
  EXPECT_NE(status("/status.json").find("\"state\":\"idle\""), std::string::npos);
}

TEST_F(RelayTest, AlwaysOnConnectsWithoutARoverAndTheStreamIsRecordedLikeAnyOther) {
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(1));
    streamTo(relay, 1, "r", never_);
  });
  ScratchFolder folder;
  settings_.recordDir = folder.text();
  table_.onDemand = false;
  table_.upstreamNtrip = 1;
  startRelay();
  ASSERT_TRUE(upstream_.waitForRequests(2));
  EXPECT_EQ(streamRequests().at(0).rfind("GET /UP HTTP/1.0\r\nUser-Agent: NTRIP Corvanel/", 0),
            0u);
  ASSERT_TRUE(log_.waitFor("streaming to mountpoint MOUNT"));
  // Once streaming, a rover is served at once, the latest bytes first.
  auto rov = rover();
  ASSERT_TRUE(rov->send(kRoverLogin));
  ASSERT_EQ(rov->receive(kReply.size()), kReply);
  const std::string got = rov->receiveUntil("r5;");
  ASSERT_NE(got.find("r5;"), std::string::npos);
  stop_ = true;
  thread_.join();
  // Recorded from the stream's first byte, what the rover got included.
  const std::string recording = recorded(folder, "MOUNT");
  EXPECT_EQ(recording.rfind("r0;r1;", 0), 0u) << recording;
  EXPECT_NE(recording.find(got), std::string::npos) << recording;
}

// A name is looked up off the loop, and each of its addresses tried until
// one connects (localhost may give ::1 first, where nothing listens).
TEST_F(RelayTest, AHostNameIsLookedUpAndAnUnreachableUpstreamIsNamed) {
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(2));
    streamTo(relay, 2, "n", never_);
  });
  table_.upstream = "http://localhost:" + std::to_string(upstream_.port()) + "/UP";
  MountpointSettings unreachable = table_;
  unreachable.name = "NOWHERE";
  const std::uint16_t closedPort = freePort();
  unreachable.upstream = "http://127.0.0.1:" + std::to_string(closedPort) + "/UP";
  unreachable.onDemand = false;
  settings_.mountpoints = {table_, unreachable};
  start();
  ASSERT_TRUE(log_.waitFor("upstream 127.0.0.1:" + std::to_string(closedPort) +
                           "/UP failed: cannot connect to 127.0.0.1:" +
                           std::to_string(closedPort) + " (Connection refused), trying again"))
      << log_.text();
  auto rov = rover();
  ASSERT_TRUE(rov->send(kRoverLogin));
  ASSERT_EQ(rov->receive(kReply.size()), kReply) << log_.text();
  ASSERT_NE(rov->receiveUntil("n1;").find("n1;"), std::string::npos);
  const std::string json = status("/status.json");
  EXPECT_NE(json.find("\"upstream\":\"localhost:" + std::to_string(upstream_.port()) +
                      "/UP\",\"state\":\"streaming\""),
            std::string::npos)
      << json;
}

TEST_F(RelayTest, ARoverWaitsNoLongerThanItsLoginDeadline) {
  std::atomic<bool> done{false};
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(2));
    // Takes the request and says nothing.
    while (!done && !upstream_.stopping() && relay.silentFor(20ms)) {
    }
  });
  startRelay(1);
  auto first = rover();
  ASSERT_TRUE(first->send(kRoverLogin));
  const std::string table = first->receiveUntil("ENDSOURCETABLE\r\n");
  EXPECT_EQ(table.rfind("SOURCETABLE 200 OK\r\n", 0), 0u) << table;
  EXPECT_NE(table.find("STR;MOUNT;Frankfurt;"), std::string::npos) << table;
  EXPECT_TRUE(first->closedByCaster());
  EXPECT_TRUE(log_.waitFor("clients mountpoint MOUNT has no stream from its upstream, "
                           "sourcetable sent, closed"));
  done = true;
}

// An upstream that refuses is not waited for: the rover that made the
// relay try is answered with the refusal, and those that come while it
// backs off at once, a 2.0 rover told when the next try is. (The login
// deadline, 30 s, is past every wait here.)
TEST_F(RelayTest, RoversOfARefusingUpstreamAreAnsweredAtOnce) {
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(2));
    answerAndClose(relay, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
  });
  settings_.relayRetryAfterRefusalMs = 5000;
  settings_.relayRetryLongestMs = 5000;
  settings_.relayIdleCloseMs = 60000;
  startRelay();
  auto first = rover();
  ASSERT_TRUE(first->send(kRoverLogin));
  const std::string table = first->receiveUntil("ENDSOURCETABLE\r\n");
  EXPECT_EQ(table.rfind("SOURCETABLE 200 OK\r\n", 0), 0u) << table;
  EXPECT_TRUE(first->closedByCaster());
  ASSERT_TRUE(log_.waitFor("refused the relay: 401 Unauthorized")) << log_.text();

  auto second = rover();
  ASSERT_TRUE(second->send(kNtrip2RoverLogin));
  const std::string reply = second->receiveUntil("\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << reply;
  const std::size_t after = reply.find("\r\nRetry-After: ");
  ASSERT_NE(after, std::string::npos) << reply;
  const int seconds = std::stoi(reply.substr(after + 15));
  EXPECT_GE(seconds, 1);
  EXPECT_LE(seconds, 5);
  EXPECT_TRUE(second->closedByCaster());
  auto third = rover();
  ASSERT_TRUE(third->send(kRoverLogin));
  EXPECT_EQ(third->receiveUntil("ENDSOURCETABLE\r\n").rfind("SOURCETABLE 200 OK\r\n", 0), 0u);
  EXPECT_TRUE(log_.waitFor("clients mountpoint MOUNT has no stream from its upstream, failing "
                           "until its next try in ", 3))
      << log_.text();
  EXPECT_EQ(log_.occurrences("503 Service Unavailable sent, closed"), 1);
  EXPECT_EQ(streamRequests().size(), 1u) << "no try before the delay";
}

// A reload reads the tables and the password files again: the relay whose
// password changed reconnects with it, its rover staying; the other relay
// streams on; a table removed closes its mountpoint, one added opens.
TEST_F(RelayTest, AReloadReconnectsOnlyTheRelayWhoseUpstreamChanged) {
  AccountsFile password;
  password.write("old-pw\n", 0600);
  const std::string newCredentials = "Authorization: Basic " + base64("edge:new-pw") + "\r\n";
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(2));
    const bool renewed = request.find(newCredentials) != std::string::npos;
    streamTo(relay, 2, renewed ? "n" : "o", never_);
  });
  ScriptedUpstream other;
  other.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(2));
    streamTo(relay, 2, "x", never_);
  });
  table_.upstreamUser = "edge";
  table_.upstreamPasswordFile = password.path();
  MountpointSettings second = table_;
  second.name = "OTHER";
  second.upstream = "http://127.0.0.1:" + std::to_string(other.port()) + "/UP";
  second.upstreamUser.clear();
  second.upstreamPasswordFile.clear();
  settings_.mountpoints = {table_, second};
  std::mutex tablesMutex;
  std::vector<MountpointSettings> tables = settings_.mountpoints;
  settings_.sourcePort = 0;
  settings_.clientPort = 0;
  settings_.clientUser = "rover";
  settings_.clientPassword = "rover-pw";
  caster_ = std::make_unique<Caster>(settings_, out_);
  ASSERT_EQ(caster_->open(), std::nullopt) << log_.text();
  caster_->readTablesOnReload([&](std::string&) {
    std::lock_guard<std::mutex> lock(tablesMutex);
    return std::optional<std::vector<MountpointSettings>>(tables);
  });
  thread_ = std::thread([this] { caster_->serve(&stop_); });
  auto reload = [&](const std::string& line) {
    const int before = log_.occurrences(line);
    caster_->requestReload();
    ASSERT_TRUE(log_.waitFor(line, before + 1)) << log_.text();
  };

  std::string otherLogin = kRoverLogin;
  otherLogin.replace(otherLogin.find("/MOUNT"), 6, "/OTHER");
  auto mountRover = rover();
  ASSERT_TRUE(mountRover->send(kRoverLogin));
  ASSERT_EQ(mountRover->receive(kReply.size()), kReply);
  ASSERT_NE(mountRover->receiveUntil("o1;").find("o1;"), std::string::npos) << log_.text();
  auto otherRover = rover();
  ASSERT_TRUE(otherRover->send(otherLogin));
  ASSERT_EQ(otherRover->receive(kReply.size()), kReply);
  ASSERT_NE(otherRover->receiveUntil("x1;").find("x1;"), std::string::npos) << log_.text();

  // Nothing changed: both stream on, neither reconnects.
  reload("mountpoint tables reloaded, 2 relayed mountpoints\n");
  EXPECT_EQ(log_.occurrences("changed, reconnecting"), 0);

  password.write("new-pw\n", 0600);
  reload("upstream of relayed mountpoint MOUNT changed, reconnecting to 127.0.0.1:" +
         std::to_string(upstream_.port()) + "/UP\n");
  ASSERT_NE(mountRover->receiveUntil("n1;").find("n1;"), std::string::npos) << log_.text();
  ASSERT_NE(otherRover->receiveUntil("x20;").find("x20;"), std::string::npos);
  auto streamsOf = [](ScriptedUpstream& upstream) {
    int streams = 0;
    for (const auto& request : upstream.requests()) streams += !asksForTable(request.text);
    return streams;
  };
  EXPECT_EQ(streamsOf(other), 1) << "the other relay was not touched";
  EXPECT_EQ(streamsOf(upstream_), 2);

  MountpointSettings added = second;
  added.name = "NEW";
  {
    std::lock_guard<std::mutex> lock(tablesMutex);
    tables = {second, added};
  }
  reload("mountpoint tables reloaded, 2 relayed mountpoints\n");
  EXPECT_TRUE(mountRover->closedByCaster());
  EXPECT_EQ(log_.occurrences("relayed mountpoint MOUNT removed from the config file, closed"), 1)
      << log_.text();
  EXPECT_EQ(log_.occurrences("relayed mountpoint NEW added\n"), 1);
  ASSERT_NE(otherRover->receiveUntil("x40;").find("x40;"), std::string::npos);
  EXPECT_EQ(streamsOf(other), 1);
  Peer asker(caster_->clientPort());
  ASSERT_TRUE(asker.send("GET / HTTP/1.0\r\n\r\n"));
  const std::string table = asker.receiveUntil("ENDSOURCETABLE");
  EXPECT_NE(table.find("STR;NEW;"), std::string::npos) << table;
  EXPECT_EQ(table.find("STR;MOUNT;"), std::string::npos) << table;

  stop_ = true;
  thread_.join();
  caster_.reset();
}

TEST_F(RelayTest, AFixedPositionGoesUpstreamOnConnect) {
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(1));
    streamTo(relay, 1, "p", never_, &heard_);
  });
  table_.upstreamNtrip = 1;
  table_.upstreamPosition = std::array<double, 3>{-33.8688, 151.2093, 58.5};
  startRelay();
  auto rov = rover();
  ASSERT_TRUE(rov->send(kRoverLogin));
  ASSERT_EQ(rov->receive(kReply.size()), kReply);
  // Whatever the rover reports, the fixed position is what goes up.
  ASSERT_TRUE(rov->send(kGga));
  ASSERT_TRUE(heard_.waitFor("\r\n"));
  std::string sentence = heard_.text();
  sentence.erase(sentence.find("\r\n"));
  GgaFix fix;
  ASSERT_EQ(parseNmea(sentence, fix), NmeaResult::gga) << sentence;
  EXPECT_NEAR(fix.latitude, -33.8688, 1e-6);
  EXPECT_NEAR(fix.longitude, 151.2093, 1e-6);
  EXPECT_NEAR(fix.height, 58.5, 1e-3);
  EXPECT_EQ(heard_.text().find("$GNGGA"), std::string::npos);
}

TEST_F(RelayTest, ARoversPositionGoesUpstream) {
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(2));
    streamTo(relay, 2, "g", never_, &heard_);
  });
  startRelay();
  auto rov = rover();
  // Its first report comes behind its request, as some rovers send it.
  ASSERT_TRUE(rov->send(kRoverLogin + kGga));
  ASSERT_EQ(rov->receive(kReply.size()), kReply);
  ASSERT_TRUE(heard_.waitFor("\r\n")) << log_.text();
  EXPECT_EQ(heard_.text(), kGga);
}

TEST_F(RelayTest, ThePasswordGoesOnlyUpstream) {
  AccountsFile password;
  password.write("s3cret-relay-pw\n", 0400);
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(2));
    streamTo(relay, 2, "w", never_);
  });
  table_.upstreamUser = "edge";
  table_.upstreamPasswordFile = password.path();
  table_.country = "XYZ";
  startRelay();
  auto rov = rover();
  ASSERT_TRUE(rov->send(kRoverLogin));
  ASSERT_EQ(rov->receive(kReply.size()), kReply);
  ASSERT_NE(rov->receiveUntil("w1;").find("w1;"), std::string::npos);
  const std::string basic = base64("edge:s3cret-relay-pw");
  for (const auto& request : upstream_.requests())
    EXPECT_NE(request.text.find("Authorization: Basic " + basic + "\r\n"), std::string::npos);

  // The upstream's record describes it, the table's fields first.
  Peer asker(caster_->clientPort());
  ASSERT_TRUE(asker.send("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_NE(asker.receiveUntil("ENDSOURCETABLE")
                .find("STR;MOUNT;Frankfurt;RTCM 3.3;1004(1),1005(10);2;GPS;EUREF;XYZ;50.09;"
                      "8.66;0;0;X;none;B;N;5000;"),
            std::string::npos);

  const std::string shown = log_.text() + status("/") + status("/status.json") +
                            status("/metrics") + configText(settings_);
  EXPECT_NE(shown.find("127.0.0.1:" + std::to_string(upstream_.port()) + "/UP"),
            std::string::npos);
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
  EXPECT_EQ(shown.find(basic), std::string::npos);
}

TEST_F(RelayTest, StartUpRefusesWhatCannotRelay) {
  AccountsFile readable;
  readable.write("pw\n", 0644);
  AccountsFile sources;
  sources.write("MOUNT:" + kTractorHash + "\n");
  struct Case {
    const char* name;
    std::function<void(MountpointSettings&, CasterSettings&)> change;
    std::string error;
  };
  const std::string missing = "/nonexistent/corvanel-relay-pw";
  const Case cases[] = {
      {"others may read the password",
       [&](MountpointSettings& t, CasterSettings&) {
         t.upstreamUser = "edge";
         t.upstreamPasswordFile = readable.path();
       },
       "[[mountpoint]] MOUNT: upstream_password_file: " + readable.path() +
           ": others may read or change it (mode 0644); chmod 600 or 640 it"},
      {"unreadable password",
       [&](MountpointSettings& t, CasterSettings&) {
         t.upstreamUser = "edge";
         t.upstreamPasswordFile = missing;
       },
       "[[mountpoint]] MOUNT: upstream_password_file: " + missing +
           ": No such file or directory"},
      {"a user without a password",
       [&](MountpointSettings& t, CasterSettings&) { t.upstreamUser = "edge"; },
       "[[mountpoint]] MOUNT: upstream_user needs upstream_password_file"},
      {"an https upstream's CA file missing",
       [&](MountpointSettings& t, CasterSettings&) {
         t.upstream = "https://x.example/UP";
         t.upstreamCaFile = missing;
       },
       "[[mountpoint]] MOUNT: upstream_ca_file: " + loadTlsClientContext(missing).error},
      {"a CA file for a plain upstream",
       [&](MountpointSettings& t, CasterSettings&) { t.upstreamCaFile = missing; },
       "[[mountpoint]] MOUNT: upstream_ca_file needs an https:// upstream"},
      {"in the sources file too",
       [&](MountpointSettings&, CasterSettings& s) { s.sourcesFile = sources.path(); },
       "[[mountpoint]] MOUNT: upstream: the sources file declares it too (a relayed "
       "mountpoint takes no base)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CasterSettings settings = settings_;
    settings.sourcePort = 0;
    settings.clientPort = 0;
    settings.statusPort = 0;
    MountpointSettings table = table_;
    c.change(table, settings);
    settings.mountpoints = {table};
    std::ostringstream errors;
    Caster caster(settings, out_, errors);
    EXPECT_EQ(caster.open(), 2);
    EXPECT_EQ(errors.str(), "corvanel: " + c.error + "\n");
  }
}

}  // namespace
}  // namespace corvanel::testing
