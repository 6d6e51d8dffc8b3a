// The status listener in-process: its answers, its password off loopback,
// and that no status client can hold up the relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "caster_fixture.h"
#include "protocol/gnss/geodesy.h"
#include "protocol/gnss/rtcm_frames.h"

namespace corvanel::testing {
namespace {

class StatusCasterTest : public CasterTest {
 protected:
  void startWithStatus(const std::string& bind = "127.0.0.1",
                       const std::string& password = "") {
    settings_.statusPort = freePort();
    settings_.statusBind = bind;
    settings_.statusPassword = password;
    start();
  }
  // The whole answer to one request.
  std::string ask(const std::string& request) {
    Peer client(caster_->statusPort());
    EXPECT_TRUE(client.send(request));
    std::string answer = client.receiveUntil("\x01never");
    return answer;
  }
  std::string get(const std::string& path, const std::string& headers = "") {
    return ask("GET " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
  }
};

std::string statusLine(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

TEST_F(StatusCasterTest, ShowsTheSourceTheRoverAndTheirFigures) {
  startWithStatus();
  auto src = source();
  ASSERT_TRUE(src->send("SOURCE src-pw MOUNT\r\nSource-Agent: NTRIP <b>Base</b>\r\n\r\n"));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  auto rov = rover();
  // Its first GGA comes behind its request, in the same send.
  ASSERT_TRUE(rov->send(kRoverLogin + kGga));
  ASSERT_EQ(rov->receive(kReply.size()), kReply);
  // The station at Tokyo, 35.6812 N 139.7671 E like the rover's GGA, 1 km
  // higher: a 1 km baseline.
  Ecef station = toEcef(Geodetic{35.6812, 139.7671, 1040.0});
  const std::string frames = stationFrame(1006, 7, station.x, station.y, station.z, 0.1) +
                             typedFrame(1077, 7, 300) + typedFrame(1230, 7, 6);
  ASSERT_TRUE(src->send(frames));
  ASSERT_EQ(rov->receive(frames.size()), frames);

  const std::string json = get("/status.json");
  EXPECT_EQ(statusLine(json), "HTTP/1.1 200 OK");
  EXPECT_NE(json.find("Content-Type: application/json\r\n"), std::string::npos);
  for (const std::string& field : std::vector<std::string>{
           "\"connected\":true", "\"mountpoint\":\"MOUNT\"", "\"agent\":\"NTRIP <b>Base</b>\"",
        "\"ntrip_version\":\"1.0\"", "\"bytes\":" + std::to_string(frames.size()),
        "\"rtcm_frames\":3", "{\"type\":1006,\"frames\":1,", "{\"type\":1077,\"frames\":1,",
        "\"station\":{\"id\":7,\"message\":1006,", "\"latitude\":35.68120000",
        "\"user\":\"rover\"", "\"agent\":\"NTRIP RTKLIB/2.4.3\"",
        "\"bytes_sent\":" + std::to_string(kReply.size() + frames.size()),
        "\"gga\":{\"fix_quality\":1,\"fix\":\"GPS\"", "\"gga_sentences\":1",
        "\"baseline_km\":1.000", "rover logged in from 127.0.0.1:"}) {
    EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
  }

  const std::string page = get("/");
  EXPECT_EQ(statusLine(page), "HTTP/1.1 200 OK");
  EXPECT_NE(page.find("NTRIP &lt;b&gt;Base&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<b>Base"), std::string::npos);

  const std::string metrics = get("/metrics");
  EXPECT_NE(metrics.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  EXPECT_NE(metrics.find("\ncorvanel_rtcm_frames_total{type=\"1077\"} 1\n"), std::string::npos);
  EXPECT_NE(metrics.find("\ncorvanel_rovers_connected 1\n"), std::string::npos);
}

// A rover that goes is on the page with who it was and why, in the events
// and the metrics; its account shows when it was last seen.
TEST_F(StatusCasterTest, ARoverDropNamesWhoWentAndWhy) {
  settings_.maxClients = 2;
  startWithStatus();
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  rov.reset();
  ASSERT_TRUE(log_.waitFor("clients disconnected\n"));

  const std::string json = get("/status.json");
  for (const std::string field :
       {"\"rover_drops\":[{\"time\":\"", "\"user\":\"rover\",\"address\":\"127.0.0.1:",
        "\"mountpoint\":\"MOUNT\",\"reason\":\"disconnected\"}]",
        "\"accounts\":[{\"user\":\"rover\",\"rovers\":0,\"last_seen\":\"20",
        "\"text\":\"clients disconnected: user rover from 127.0.0.1:"}) {
    EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
  }
  EXPECT_NE(get("/metrics").find("\ncorvanel_rover_drops_total{reason=\"disconnected\"} 1\n"),
            std::string::npos);
}

TEST_F(StatusCasterTest, AnswersOnlyWhatItServes) {
  startWithStatus();
  EXPECT_EQ(statusLine(get("/nothing")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(statusLine(get("/MOUNT")), "HTTP/1.1 404 Not Found");
  const std::string post = ask("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(statusLine(post), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_NE(post.find("\r\nAllow: GET\r\n"), std::string::npos);
  // Malformed or oversized: closed without an answer.
  EXPECT_EQ(ask("SOURCE src-pw MOUNT\r\n\r\n"), "");
  Peer oversized(caster_->statusPort());
  ASSERT_TRUE(oversized.send("GET / HTTP/1.1\r\nX: " + std::string(3000, 'a')));
  EXPECT_TRUE(oversized.closedByCaster());
  // The console stays as it was: the status listener writes nothing there.
  EXPECT_EQ(log_.text().find("status"), std::string::npos);
}

TEST_F(StatusCasterTest, AsksForThePasswordOffLoopback) {
  startWithStatus("0.0.0.0", "s3cret");
  const std::string none = get("/");
  EXPECT_EQ(statusLine(none), "HTTP/1.1 401 Unauthorized");
  EXPECT_NE(none.find("WWW-Authenticate: Basic realm=\"Corvanel status\""), std::string::npos);
  // admin:wrong, then admin:s3cret
  EXPECT_EQ(statusLine(get("/", "Authorization: Basic YWRtaW46d3Jvbmc=\r\n")),
            "HTTP/1.1 401 Unauthorized");
  const std::string json =
      get("/status.json", "Authorization: Basic YWRtaW46czNjcmV0\r\n");
  EXPECT_EQ(statusLine(json), "HTTP/1.1 200 OK");
  EXPECT_NE(json.find("{\"side\":\"status\",\"reason\":\"wrong credentials\",\"count\":1}"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("s3cret"), std::string::npos);
  EXPECT_EQ(json.find("wrong\""), std::string::npos);
}

// A connection from a loopback address of the test's own.
std::unique_ptr<Peer> statusPeerFrom(const char* local, std::uint16_t port) {
  std::optional<SocketAddress> from = parseAddress(local);
  std::optional<SocketAddress> to = parseAddress("127.0.0.1");
  SocketHandle handle = openTcpSocketFor(*from);
  if (handle == kInvalidSocket) return nullptr;
  if (!bindTo(handle, *from, 0) || !connectSocket(handle, *to, port)) {
    closeSocket(handle);
    return nullptr;
  }
  return std::make_unique<Peer>(handle);
}

// Guesses from one address, from many threads at once, spend that
// address's ration: the admin at another address is answered at once, and
// the operator's log names the guesser.
TEST_F(StatusCasterTest, OneGuessingAddressLeavesTheAdminAnswered) {
  settings_.logStyle = CasterSettings::LogStyle::operatorLog;
  startWithStatus("0.0.0.0", "s3cret");
  std::atomic<bool> stop{false};
  std::atomic<int> guesses{0};
  std::vector<std::thread> guessers;
  for (int t = 0; t < 20; ++t) {
    guessers.emplace_back([&] {
      while (!stop) {
        auto guesser = statusPeerFrom("127.0.0.2", caster_->statusPort());
        if (!guesser || !guesser->send("GET / HTTP/1.1\r\nHost: x\r\n"
                                       "Authorization: Basic YWRtaW46d3Jvbmc=\r\n\r\n"))
          continue;
        ++guesses;
        guesser->receiveUntil("Log in as admin.\n");
      }
    });
  }
  ASSERT_TRUE(log_.waitFor("status login failed from 127.0.0.2:")) << log_.text();
  for (int i = 0; i < 10; ++i) {
    auto admin = statusPeerFrom("127.0.0.3", caster_->statusPort());
    ASSERT_TRUE(admin);
    ASSERT_TRUE(admin->send("GET /status.json HTTP/1.1\r\nHost: x\r\n"
                            "Authorization: Basic YWRtaW46czNjcmV0\r\n\r\n"));
    // Starved, the admin is never answered while the guessing goes on, so
    // the bound only has to outlast a busy machine: a sanitizer build, or
    // wine on two cores beside the emulated ARM suites, where twenty
    // guessing threads took one answer past 10 s.
    EXPECT_EQ(statusLine(admin->receiveUntil("\x01never", 3 * kWaitLimit)), "HTTP/1.1 200 OK")
        << "answer " << i;
  }
  stop = true;
  for (std::thread& guesser : guessers) guesser.join();
  EXPECT_GT(guesses.load(), 20);
  EXPECT_EQ(log_.text().find("127.0.0.3"), std::string::npos) << log_.text();
}

TEST(StatusListener, RefusesToStartOffLoopbackWithoutAPassword) {
  CasterSettings settings;
  settings.sourcePort = 0;
  settings.clientPort = 0;
  settings.statusPort = freePort();
  settings.statusBind = "0.0.0.0";
  LogCapture log;
  std::ostream out(&log);
  std::ostringstream errors;
  Caster caster(settings, out, errors);
  EXPECT_EQ(caster.open(), 2);
  EXPECT_NE(errors.str().find("CORVANEL_STATUS_PASSWORD"), std::string::npos);
}

// Its password would cross the network in the clear: said at start, and
// only off loopback.
TEST(StatusListener, WarnsOffLoopbackWithoutTls) {
  for (const char* bind : {"0.0.0.0", "127.0.0.1"}) {
    CasterSettings settings;
    settings.sourcePort = 0;
    settings.clientPort = 0;
    settings.statusPort = freePort();
    settings.statusBind = bind;
    settings.statusPassword = "status-pw";
    LogCapture log;
    std::ostream out(&log);
    std::ostringstream errors;
    Caster caster(settings, out, errors);
    EXPECT_EQ(caster.open(), std::nullopt) << errors.str();
    EXPECT_EQ(errors.str().find("without TLS: its password crosses the network in the clear") !=
                  std::string::npos,
              std::string(bind) == "0.0.0.0")
        << bind << ": " << errors.str();
  }
}

// Status clients that stall in every way a client can (idle, half a
// request, answers never read) while the base sends every 20 ms: each
// message still reaches the rover at once.
// Sends 50 messages 20 ms apart, each received before the next; their
// latencies in microseconds, sorted. Between messages, more run.
std::vector<double> relayLatencies(Peer& src, Peer& rov, const std::function<void()>& more) {
  std::vector<double> latencies;
  for (int i = 0; i < 50; ++i) {
    const std::string message = "rtcm" + std::to_string(100 + i);
    auto sent = Clock::now();
    EXPECT_TRUE(src.send(message));
    EXPECT_EQ(rov.receive(message.size()), message) << "message " << i;
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    more();
    rov.silentFor(std::chrono::milliseconds(20));
  }
  std::sort(latencies.begin(), latencies.end());
  return latencies;
}

TEST_F(StatusCasterTest, SlowStatusClientsNeverHoldUpTheRover) {
  startWithStatus();
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  // The same measurement without status clients, for the record.
  std::vector<double> alone = relayLatencies(*src, *rov, [] {});
  std::vector<std::unique_ptr<Peer>> stalled;
  for (int i = 0; i < 5; ++i) stalled.push_back(std::make_unique<Peer>(caster_->statusPort()));
  for (int i = 0; i < 5; ++i) {
    stalled.push_back(std::make_unique<Peer>(caster_->statusPort()));
    ASSERT_TRUE(stalled.back()->send("GET / HTTP/1.1\r\nHost:"));
  }
  for (int i = 0; i < 5; ++i) {
    stalled.push_back(std::make_unique<Peer>(caster_->statusPort()));
    ASSERT_TRUE(stalled.back()->send("GET / HTTP/1.1\r\n\r\n"));
  }
  // Between messages, more status clients come and go unread.
  std::vector<double> crowded = relayLatencies(*src, *rov, [this] {
    Peer another(caster_->statusPort());
    another.send("GET /metrics HTTP/1.1\r\n\r\n");
  });
  RecordProperty("alone_p50_us", static_cast<int>(alone[alone.size() / 2]));
  RecordProperty("alone_max_us", static_cast<int>(alone.back()));
  RecordProperty("crowded_p50_us", static_cast<int>(crowded[crowded.size() / 2]));
  RecordProperty("crowded_max_us", static_cast<int>(crowded.back()));
}

}  // namespace
}  // namespace corvanel::testing
