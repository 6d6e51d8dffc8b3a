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
#include "protocol/gnss/conversion/rtcm_rewrite.h"
#include "protocol/gnss/synthetic_base.h"
#include "net/tls/tls.h"
#include "protocol/gnss/nmea.h"
#include "protocol/gnss/rtcm_frames.h"

#include "caster/relays/relay_fixture.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

// One way for an upstream to fail, with what the log and the status page must then say. PORT in
// line stands for the upstream's port, known only at run time; refused selects the longer least
// delay between tries.
struct FailureCase {
  const char* name;
  int version;
  // What the upstream does with the failing connections.
  std::function<void(Peer&, int version)> fail;
  std::string line;
  std::string state;
  bool refused;
};

// Refusals are answers that say no: an HTTP error, an NTRIP 1 error line, or a sourcetable in
// place of the stream. The others are connections that broke or made no sense, and they show as
// backing off instead.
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
       // Starts a proper stream, then sends nothing more and waits for the caster to hang up, so
       // the stall has to be noticed on the caster's side.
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

// Runs the test below once for each entry of kFailures, on top of the relay fixture.
class RelayFailureTest : public RelayTest,
                         public ::testing::WithParamInterface<FailureCase> {};

// The first connection streams; the upstream then drops it, fails the next
// two in the case's way, and streams again. The rover stays throughout.
TEST_P(RelayFailureTest, IsNamedOnceBackedOffAndTheRoverIsServedWhenItReturns) {
  const FailureCase& c = GetParam();
  // Requests for the sourcetable are answered apart and not counted, so n numbers the stream
  // connections alone: 1 streams until dropFirst_, 2 and 3 fail, 4 and later stream again. The
  // letters a and b tell the rover's first stream from the one after the failures.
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
  // Set only after the rover has received a1; so the stream breaks under a rover that is being
  // served.
  dropFirst_ = true;

  std::string line = c.line;
  // Each case's line must contain PORT: without it find() gives npos and replace() throws.
  line.replace(line.find("PORT"), 4, std::to_string(upstream_.port()));
  ASSERT_TRUE(log_.waitFor(line)) << log_.text();
  const std::string json = status("/status.json");
  EXPECT_NE(json.find("\"state\":\"" + c.state + "\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"upstream\":\"127.0.0.1:" + std::to_string(upstream_.port()) + "/UP\""),
            std::string::npos);

  // Arrives on the connection opened at the start, without a new login: the rover was kept through
  // both failures.
  ASSERT_NE(rov->receiveUntil("b1;").find("b1;"), std::string::npos) << log_.text();
  // Connections 2 and 3 fail in the same way, yet the line is logged once, not at every try.
  EXPECT_EQ(log_.occurrences(line), 1) << log_.text();
  EXPECT_NE(log_.text().find("streaming again after: "), std::string::npos);
  // Connections 2, 3 and 4 are the reconnects; the first connection is not one.
  EXPECT_NE(status("/metrics").find("corvanel_relay_reconnects_total{mountpoint=\"MOUNT\"} 3"),
            std::string::npos);

  // The second failure's delay is at least half of twice the first, and
  // never under the refusal's.
  std::vector<Clock::time_point> at;
  // Times of the stream requests only, so that at[1] and at[2] are the failing connections and
  // at[3] the one that streams again.
  for (const auto& request : upstream_.requests())
    if (!asksForTable(request.text)) at.push_back(request.at);
  ASSERT_GE(at.size(), 4u);
  const auto least = c.refused ? 600ms : 200ms;
  // The gap runs from request to request and so includes the failing connection itself, which can
  // only lengthen it: a lower bound holds even on a slow machine.
  EXPECT_GE(at[3] - at[2], least);
  // The first delay has a bound here only for refusals, whose least delay applies from the first
  // one on.
  if (c.refused) {
    EXPECT_GE(at[2] - at[1], least);
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, RelayFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& test) {
                           std::string name = test.param.name;
                           // GoogleTest takes only letters, digits and underscores in a
                           // parameter's name: "close mid-stream" becomes close_mid_stream. The
                           // cast matters because isalnum is undefined for negative char values.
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
    // Reached once streamTo returns. never_ is not set in this test, so that tells that the
    // relay's connection has ended.
    closed_ = true;
  });
  startRelay();
  EXPECT_NE(status("/status.json").find("\"state\":\"idle\""), std::string::npos);
  // Not even the sourcetable has been asked for: without a rover the upstream hears nothing at
  // all.
  EXPECT_TRUE(upstream_.requests().empty());

  auto rov = rover();
  ASSERT_TRUE(rov->send(kNtrip2RoverLogin));
  // The rover's login is held, not refused, while the upstream takes its 300 ms to answer.
  ASSERT_TRUE(log_.waitFor("waiting for the upstream of mountpoint MOUNT"));
  const std::string reply = rov->receiveUntil("\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  // The rover that caused the connection gets the stream from its first piece, s0, although it
  // logged in before there was a stream.
  ASSERT_NE(rov->receiveUntil("s2;").find("s0;s1;s2;"), std::string::npos);
  const std::vector<std::string> requests = streamRequests();
  ASSERT_EQ(requests.size(), 1u);
  // Compared as a prefix that ends before the version number in the User-Agent, so a new release
  // does not break the test.
  EXPECT_EQ(requests[0].rfind("GET /UP HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(upstream_.port()) +
                                   "\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP Corvanel/",
                              0),
            0u)
      << requests[0];

  rov->close();
  ASSERT_TRUE(log_.waitFor("closed, no rover on mountpoint MOUNT for 0.3 s"));
  // Two requests in all: the stream's and the one for the sourcetable.
  ASSERT_TRUE(upstream_.waitForRequests(2));
  // 99 requests never come, so each call just waits its 20 ms: up to 5 s in all for the upstream's
  // side to see the close.
  for (int i = 0; i < 250 && !closed_; ++i) upstream_.waitForRequests(99, 20ms);
  EXPECT_TRUE(closed_);
  EXPECT_NE(status("/status.json").find("\"state\":\"idle\""), std::string::npos);
}

// A nearest-base pool's member relayed on demand connects when a pool
// rover is given it, and closes once that rover has gone.
TEST_F(RelayTest, AnOnDemandPoolMemberConnectsWhenARoverIsGivenIt) {
  const std::string frames = stationFrame(1005, 9, kStationX, kStationY, kStationZ) +
                             typedFrame(1077, 9, 100);
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(1));
    if (!relay.send(streamAnswer(1))) return;
    // Repeats the frames about every 50 ms. Silence broken with a byte to read is something the
    // relay sent, and sending goes on; broken with nothing to read, it is the relay's close, which
    // ends the loop.
    while (!never_ && relay.send(frames))
      if (!relay.silentFor(50ms) && relay.receive(1).empty()) break;
    closed_ = true;
  });
  table_.upstreamNtrip = 1;
  // The member's position comes from its table: it is not connected yet, so no 1005 from its
  // stream can tell the pool where it is.
  table_.latitude = 52.37;
  table_.longitude = 9.73;
  MountpointSettings pool;
  pool.name = "NEAR";
  pool.nearest = {"MOUNT"};
  // The pool names MOUNT, so both tables have to be in the settings before the caster starts.
  settings_.mountpoints = {table_, pool};
  start();
  EXPECT_TRUE(upstream_.requests().empty());
  auto rov = rover();
  // The pool needs to know where the rover is before it can choose a base, so a position close to
  // the member's follows directly behind the request.
  ASSERT_TRUE(rov->send("GET /NEAR HTTP/1.0\r\nAuthorization: Basic " +
                        base64("rover:rover-pw") + "\r\n\r\n" +
                        ggaSentenceFor(52.4, 9.7, 60, 43200)));
  ASSERT_EQ(rov->receive(kReply.size()), kReply);
  ASSERT_TRUE(log_.waitFor("clients served base MOUNT on mountpoint NEAR"));
  // Whole frames once the upstream streams.
  EXPECT_EQ(rov->receive(frames.size() * 2), frames + frames);
  rov->close();
  ASSERT_TRUE(log_.waitFor("closed, no rover on mountpoint MOUNT for 0.3 s"));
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
  // The stream's request and the sourcetable's both come before any rover exists.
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
  // The caster's thread must have ended before the recording is read, or the last bytes might
  // still be missing from it.
  stop_ = true;
  thread_.join();
  // Recorded from the stream's first byte, what the rover got included.
  const std::string recording = recorded(folder, "MOUNT");
  EXPECT_EQ(recording.rfind("r0;r1;", 0), 0u) << recording;
  // What the rover got has to appear in the recording as one unbroken run, not merely piece by
  // piece.
  EXPECT_NE(recording.find(got), std::string::npos) << recording;
}

// A derived mountpoint is made from a relayed one's stream as from a
// base's: here without a sources file, the relay always connected.
TEST_F(RelayTest, ADerivedMountpointIsMadeFromTheRelayedStream) {
  SyntheticBase base;
  std::string upstreamStream;
  for (int epoch = 0; epoch < 3; ++epoch) upstreamStream += base.epochBytes(epoch, epoch == 0);
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(1));
    // Sends the three epochs once and then just holds the connection open, so the derived stream
    // has a fixed content to compare with.
    if (!relay.send(streamAnswer(1)) || !relay.send(upstreamStream)) return;
    while (!never_ && relay.silentFor(50ms)) {
    }
  });
  table_.onDemand = false;
  table_.upstreamNtrip = 1;
  MountpointSettings derived;
  derived.name = "MOUNT_MSM4";
  derived.from = "MOUNT";
  derived.rewrite->messages = RewriteRules::Messages::msm4;
  settings_.mountpoints = {table_, derived};
  start();
  ASSERT_TRUE(log_.waitFor("streaming to mountpoint MOUNT"));
  auto rov = rover();
  ASSERT_TRUE(rov->send("GET /MOUNT_MSM4 HTTP/1.0\r\nAuthorization: Basic " +
                        base64("rover:rover-pw") + "\r\n\r\n"));
  ASSERT_EQ(rov->receive(kReply.size()), kReply);
  // The rover came after the stream: it gets the derived backlog.
  RtcmRewriter msm4(*derived.rewrite);
  // The expected bytes come from the same rewriter with the same rules, fed the whole stream at
  // once; the caster's output must match them however its receives cut the stream.
  std::string expected;
  msm4.feed(upstreamStream, {}, expected);
  EXPECT_EQ(rov->receive(expected.size()), expected);
  // Ends the upstream's waiting loop, which otherwise goes on for as long as the relay stays
  // silent.
  never_ = true;
}

// A name is looked up off the loop, and each of its addresses tried until
// one connects (localhost may give ::1 first, where nothing listens).
TEST_F(RelayTest, AHostNameIsLookedUpAndAnUnreachableUpstreamIsNamed) {
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(2));
    streamTo(relay, 2, "n", never_);
  });
  table_.upstream = "http://localhost:" + std::to_string(upstream_.port()) + "/UP";
  // A copy of the first table, so that the two differ just in name, upstream and being always
  // connected.
  MountpointSettings unreachable = table_;
  unreachable.name = "NOWHERE";
  const std::uint16_t closedPort = freePort();
  unreachable.upstream = "http://127.0.0.1:" + std::to_string(closedPort) + "/UP";
  // Tried from the start, with no rover needed to set off the failure.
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
  // The status page names the host as it was configured, not the address the lookup gave.
  EXPECT_NE(json.find("\"upstream\":\"localhost:" + std::to_string(upstream_.port()) +
                      "/UP\",\"state\":\"streaming\""),
            std::string::npos)
      << json;
}

TEST_F(RelayTest, AFixedPositionGoesUpstreamOnConnect) {
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(1));
    // The last argument collects what the relay sends up the connection, which is where positions
    // arrive.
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
  // Keeps the first sentence only. waitFor has made sure of a line end; without one, erase() would
  // be given npos and throw.
  sentence.erase(sentence.find("\r\n"));
  GgaFix fix;
  ASSERT_EQ(parseNmea(sentence, fix), NmeaResult::gga) << sentence;
  // Latitude south of the equator is negative here, so this also checks that the hemisphere
  // survives being written to the sentence and read back.
  EXPECT_NEAR(fix.latitude, -33.8688, 1e-6);
  EXPECT_NEAR(fix.longitude, 151.2093, 1e-6);
  EXPECT_NEAR(fix.height, 58.5, 1e-3);
  // The sentence just parsed is a GGA that opens differently, so this looks for one passed up from
  // elsewhere.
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
  // The whole of what went up, byte for byte: the rover's sentence is passed on as it is, once,
  // and nothing is added to it.
  EXPECT_EQ(heard_.text(), kGga);
}

TEST_F(RelayTest, ThePasswordGoesOnlyUpstream) {
  AccountsFile password;
  // Readable by its owner alone, which the start-up check accepts. The line end is not part of the
  // password, as the expected header below shows.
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
  // Every request carries the login, the one for the sourcetable included.
  for (const auto& request : upstream_.requests())
    EXPECT_NE(request.text.find("Authorization: Basic " + basic + "\r\n"), std::string::npos);

  // The upstream's record describes it, the table's fields first.
  Peer asker(caster_->clientPort());
  // In the record asked for here, the country is the table's own XYZ, while fields the table
  // leaves open, such as the place and the position, are the upstream's.
  ASSERT_TRUE(asker.send("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_NE(asker.receiveUntil("ENDSOURCETABLE")
                .find("STR;MOUNT;Frankfurt;RTCM 3.3;1004(1),1005(10);2;GPS;EUREF;XYZ;50.09;"
                      "8.66;0;0;X;none;B;N;5000;"),
            std::string::npos);

  // Everything the caster shows of itself, joined into one text: the log, the three status pages
  // and the settings written out as configuration.
  const std::string shown = log_.text() + status("/") + status("/status.json") +
                            status("/metrics") + configText(settings_);
  // Shows that the text gathered does speak of this upstream, so that finding no password in it
  // means something.
  EXPECT_NE(shown.find("127.0.0.1:" + std::to_string(upstream_.port()) + "/UP"),
            std::string::npos);
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
  // The encoded form has to be missing too, since Base64 can be turned back into the password by
  // anyone.
  EXPECT_EQ(shown.find(basic), std::string::npos);
}

TEST_F(RelayTest, StartUpRefusesWhatCannotRelay) {
  AccountsFile readable;
  readable.write("pw\n", 0644);
  AccountsFile sources;
  sources.write("MOUNT:" + kTractorHash + "\n");
  // Each change spoils a copy of the working table or settings in one respect; error is the
  // message expected, without the program's name in front.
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
         // The expected text is taken from the loader itself, so the test does not depend on how
         // the TLS library words a missing file.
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
    // Fresh copies for each case, so that one case's change cannot reach the next.
    CasterSettings settings = settings_;
    // Port 0 lets the system choose a free one, so a port already in use cannot be the reason
    // open() fails.
    settings.sourcePort = 0;
    settings.clientPort = 0;
    settings.statusPort = 0;
    MountpointSettings table = table_;
    c.change(table, settings);
    settings.mountpoints = {table};
    std::ostringstream errors;
    Caster caster(settings, out_, errors);
    // The caster is opened but never run: such settings are refused at start-up, before a rover or
    // an upstream is involved.
    EXPECT_EQ(caster.open(), 2);
    // The whole error output is compared, so a second message would fail the test too.
    EXPECT_EQ(errors.str(), "corvanel: " + c.error + "\n");
  }
}

}  // namespace
}  // namespace corvanel::testing
