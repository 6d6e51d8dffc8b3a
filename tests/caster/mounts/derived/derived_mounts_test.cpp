// Derived mountpoints in the core: made from a base's stream as it
// arrives, once for all their rovers, listed and refused like any other
// mountpoint, and never handing on a frame that is not whole and good.
// POSIX: the hashes need libxcrypt.
#include <gtest/gtest.h>

#include <sstream>

#include "caster/accounts/accounts_fixture.h"
#include "caster/caster_state.h"
#include "caster/recording/scratch_folder.h"
#include "caster_fixture.h"
#include "protocol/gnss/conversion/rtcm_bits.h"
#include "protocol/gnss/conversion/rtcm_rewrite.h"
#include "protocol/gnss/synthetic_base.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

// Each line is a mountpoint name, a colon and a password hash. FARM and FIELD both have to be
// declared: the tests log in to FARM with tractor-pw, and the start-up test needs FIELD to collide
// with a derived mountpoint of that name.
const std::string kSources = "FARM:" + kTractorHash + "\nFIELD:" + kDroneHash + "\n";

// The user and password have to match clientUser and clientPassword as open() sets them.
std::string roverLogin(const std::string& mountpoint) {
  return "GET /" + mountpoint + " HTTP/1.0\r\nUser-Agent: NTRIP RTKLIB/2.4.3\r\n"
         "Authorization: Basic " + base64("rover:rover-pw") + "\r\n\r\n";
}

MountpointSettings derivedTable(const std::string& name, const std::string& from,
                                RewriteRules rules) {
  MountpointSettings table;
  table.name = name;
  // Start-up accepts only a mountpoint that the sources file declares or that is relayed all the
  // time; a missing one, the table's own name and another derived mountpoint are each refused.
  table.from = from;
  *table.rewrite = std::move(rules);
  return table;
}

// With no antenna given, the base's 1005 stays a 1005 and no 1008 is added, as the expected types
// below show.
RewriteRules msm4Rules() {
  RewriteRules rules;
  rules.messages = RewriteRules::Messages::msm4;
  return rules;
}

// The antenna height is what turns the station message into a 1006, the one that carries a height,
// and the antenna description is what adds a 1008. An epoch with station data therefore comes out
// as 1006, 1008, 1004, 1012.
RewriteRules legacyRules() {
  RewriteRules rules;
  rules.messages = RewriteRules::Messages::legacy;
  rules.antennaHeight = 1.25;
  rules.antenna = AntennaDescription{"ADVNULLANTENNA", 0, "", "", "", ""};
  return rules;
}

// Works only on whole RTCM 3 frames set end to end: neither the preamble nor the CRC is checked,
// so stray bytes between frames would throw every later position off.
std::vector<unsigned> typesOf(const std::string& stream) {
  std::vector<unsigned> types;
  for (std::size_t at = 0; at + 3 <= stream.size();) {
    // The length is 10 bits: the low two of the second byte, then the whole third byte. The cast
    // to unsigned char keeps a byte of 0x80 or more from turning negative.
    const std::size_t length = (static_cast<std::size_t>(stream[at + 1] & 3) << 8) |
                               static_cast<unsigned char>(stream[at + 2]);
    types.push_back(rtcmMessageType(std::string_view(stream).substr(at + 3, length)));
    // Three header bytes and three CRC bytes surround the payload: a 19-byte 1005 makes a 25-byte
    // frame, so the next one starts 25 further on.
    at += length + 6;
  }
  return types;
}

// Runs a caster with two mountpoints derived from FARM, one for each message family. A test
// changes settings_ or sources_ first, then calls start(), or open() alone when it expects a
// refusal.
class DerivedMountsTest : public CasterTest {
 protected:
  void SetUp() override {
    sources_.write(kSources);
    settings_.mountpoints = {derivedTable("FARM_MSM4", "FARM", msm4Rules()),
                             derivedTable("FARM_LEGACY", "FARM", legacyRules())};
  }
  // Gives nullopt when the caster is ready to serve, or else the exit code, with the reason in
  // errors_. Each call builds a new Caster from settings_, so a test can change the mountpoints
  // and call it again; the fields set here overwrite whatever the test put in them.
  std::optional<int> open() {
    settings_.sourcePort = 0;
    settings_.clientPort = 0;
    settings_.clientUser = "rover";
    settings_.clientPassword = "rover-pw";
    settings_.sourcesFile = sources_.path();
    settings_.maxClients = 8;
    settings_.statusPort = freePort();
    caster_ = std::make_unique<Caster>(settings_, out_, errors_);
    return caster_->open();
  }
  // Opening comes before the thread starts, so the ports are already known when the first peer
  // connects.
  void start() {
    ASSERT_EQ(open(), std::nullopt) << errors_.str();
    thread_ = std::thread([this] { caster_->serve(&stop_); });
  }
  // Reads exactly the reply and no more, so the next receive on this peer begins with the first
  // byte of the stream.
  std::unique_ptr<Peer> loggedIn(std::unique_ptr<Peer> peer, const std::string& login) {
    EXPECT_TRUE(peer->send(login));
    EXPECT_EQ(peer->receive(kReply.size()), kReply);
    return peer;
  }
  std::string status(const std::string& path) {
    Peer client(caster_->statusPort());
    EXPECT_TRUE(client.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The reply never contains this marker, so reading does not stop partway through the body.
    return client.receiveUntil("\x01never");
  }
  // Asks on a connection of its own, leaving the rovers already on a stream undisturbed. The
  // closing line marks a complete table, so a name that is absent really is not listed.
  std::string sourcetable() {
    auto asking = rover();
    EXPECT_TRUE(asking->send("GET / HTTP/1.0\r\n\r\n"));
    return asking->receiveUntil("ENDSOURCETABLE\r\n");
  }

  AccountsFile sources_;
  std::ostringstream errors_;
};

// Two local rewriters get the same bytes as the caster and give the expected output. The lists of
// message types check that output separately, so a mistake shared by the caster and the local
// rewriters would still show.
TEST_F(DerivedMountsTest, EachDerivedRoverGetsTheConvertedStreamAndOnlyGoodFrames) {
  start();
  // Live only while FARM is: before its base, a rover is turned away.
  {
    auto early = rover();
    ASSERT_TRUE(early->send(roverLogin("FARM_MSM4")));
    EXPECT_NE(early->receiveUntil("ENDSOURCETABLE\r\n").find("SOURCETABLE 200 OK"),
              std::string::npos);
  }
  auto farm = loggedIn(source(), "SOURCE tractor-pw FARM\r\n\r\n");
  auto onFarm = loggedIn(rover(), roverLogin("FARM"));
  auto onMsm4 = loggedIn(rover(), roverLogin("FARM_MSM4"));
  auto onMsm4Too = loggedIn(rover(), roverLogin("FARM_MSM4"));
  auto onLegacy = loggedIn(rover(), roverLogin("FARM_LEGACY"));

  SyntheticBase base;
  std::string corrupted = base.epochBytes(1, false);
  // Byte 30 lies in the payload of the first frame, the GPS one, past its 3-byte header. The
  // length stays readable and the CRC fails, so only that frame is lost and the GLONASS frame
  // behind it is still found.
  corrupted[30] ^= 0x01;
  const std::vector<std::string> pieces = {
      base.epochBytes(0, true), "garbage between frames", corrupted,
      base.epochBytes(2, false), base.epochBytes(3, true)};
  std::string sent, expectedMsm4, expectedLegacy;
  // A rewriter keeps state from one feed to the next, so each has to see every piece, bad ones
  // included, in the order the base sends them.
  RtcmRewriter msm4(msm4Rules()), legacy(legacyRules());
  for (const std::string& piece : pieces) {
    ASSERT_TRUE(farm->send(piece));
    EXPECT_EQ(onFarm->receive(piece.size()), piece) << "the base's own rovers get every byte";
    sent += piece;
    msm4.feed(piece, {}, expectedMsm4);
    legacy.feed(piece, {}, expectedLegacy);
  }
  const std::string gotMsm4 = onMsm4->receive(expectedMsm4.size());
  EXPECT_EQ(gotMsm4, expectedMsm4);
  EXPECT_EQ(onMsm4Too->receive(expectedMsm4.size()), gotMsm4);
  // By piece: 1005, 1074, 1084 from epoch 0; nothing from the garbage; 1084 alone from the
  // corrupted epoch; 1074, 1084 from epoch 2; and 1005, 1074, 1084 from epoch 3.
  EXPECT_EQ(typesOf(gotMsm4),
            (std::vector<unsigned>{1005, 1074, 1084, 1084, 1074, 1084, 1005, 1074, 1084}));
  const std::string gotLegacy = onLegacy->receive(expectedLegacy.size());
  EXPECT_EQ(gotLegacy, expectedLegacy);
  // The corrupted epoch's GLONASS message was good: only GPS is missing.
  EXPECT_EQ(typesOf(gotLegacy), (std::vector<unsigned>{1006, 1008, 1004, 1012, 1012, 1004, 1012,
                                                       1006, 1008, 1004, 1012}));
  EXPECT_TRUE(onLegacy->silentFor(50ms));
  // Named once for each derived mountpoint, however many frames go.
  ASSERT_TRUE(farm->send(corrupted));
  EXPECT_EQ(onFarm->receive(corrupted.size()), corrupted);
  std::string moreMsm4, moreLegacy;
  msm4.feed(corrupted, {}, moreMsm4);
  legacy.feed(corrupted, {}, moreLegacy);
  EXPECT_EQ(onMsm4->receive(moreMsm4.size()), moreMsm4);
  EXPECT_EQ(onLegacy->receive(moreLegacy.size()), moreLegacy);
  EXPECT_TRUE(log_.waitFor("mountpoint FARM_MSM4 left out a frame of FARM that fails its CRC "
                           "or does not decode; further ones are only counted\n"));
  // The bad frame has gone through twice by now, and the rovers have received what followed it, so
  // a second line would already be due.
  EXPECT_EQ(log_.occurrences("mountpoint FARM_MSM4 left out"), 1);
  EXPECT_EQ(log_.occurrences("mountpoint FARM_LEGACY left out"), 1);

  // Counted like any mountpoint's stream, with what it left out.
  ASSERT_GE(msm4.invalidFrames(), 2u);
  const std::string metrics = status("/metrics");
  EXPECT_NE(metrics.find("\ncorvanel_derived_invalid_frames_total{mountpoint=\"FARM_MSM4\"} " +
                         std::to_string(msm4.invalidFrames()) + "\n"),
            std::string::npos) << metrics;
  // These two are onMsm4 and onMsm4Too; the early rover that was turned away does not count.
  EXPECT_NE(metrics.find("\ncorvanel_mountpoint_rovers{mountpoint=\"FARM_MSM4\"} 2\n"),
            std::string::npos);
  EXPECT_NE(metrics.find("\ncorvanel_mountpoint_bytes_total{mountpoint=\"FARM_LEGACY\"} " +
                         std::to_string(expectedLegacy.size() + moreLegacy.size()) + "\n"),
            std::string::npos);
  const std::string json = status("/status.json");
  EXPECT_NE(json.find("\"derived\":{\"from\":\"FARM\",\"messages\":\"legacy\""),
            std::string::npos) << json;
  // Listed with what it sends, where its base is.
  const std::string table = sourcetable();
  EXPECT_NE(table.find("STR;FARM_LEGACY;FARM_LEGACY;RTCM 3;1004(1),1006(1),1008(1),1012(1);0;"
                       "GPS+GLO;;;38.81;-77.06;"),
            std::string::npos) << table;
  EXPECT_NE(table.find("STR;FARM_MSM4;FARM_MSM4;RTCM 3;1005(1),1074(1),1084(1);0;GPS+GLO;;;"
                       "38.81;-77.06;"),
            std::string::npos) << table;
  // The base going leaves the derived ones without a stream too; what it
  // left unfinished (an epoch's GPS message, its GLONASS one never sent)
  // goes with it, and the next base's stream starts afresh.
  const std::string unfinished = rtcmFrame(encodeMsm(base.epoch(4)[0], 7));
  ASSERT_TRUE(farm->send(unfinished));
  EXPECT_EQ(onFarm->receive(unfinished.size()), unfinished);
  // Closes the base's connection. Waiting for the log line makes sure the caster has noticed
  // before the table is asked for and the next base logs in under the same name.
  farm.reset();
  ASSERT_TRUE(log_.waitFor("source disconnected\n"));
  EXPECT_EQ(sourcetable().find("FARM_MSM4"), std::string::npos);
  auto next = loggedIn(source(), "SOURCE tractor-pw FARM\r\n\r\n");
  const std::string fresh = base.epochBytes(5, false);
  ASSERT_TRUE(next->send(fresh));
  EXPECT_EQ(onFarm->receive(fresh.size()), fresh);
  std::string expectedNext;
  // Does to the local rewriter what the change of base does in the caster. Otherwise epoch 4's GPS
  // message would still be held here when epoch 5 is fed.
  msm4.restart();
  msm4.feed(fresh, {}, expectedNext);
  EXPECT_EQ(typesOf(expectedNext), (std::vector<unsigned>{1074, 1084}));
  EXPECT_EQ(onMsm4->receive(expectedNext.size()), expectedNext);
  // The rovers stayed connected across the change of base, so a leftover of epoch 4 would have
  // reached them by now.
  EXPECT_TRUE(onMsm4->silentFor(50ms));
}

// A derived mountpoint is recorded under its own name, as it is sent, with
// or without rovers on it.
TEST_F(DerivedMountsTest, IsRecordedUnderItsOwnNameAsItIsSent) {
  ScratchFolder folder;
  // Has to be set before start(), which builds the caster from settings_.
  settings_.recordDir = folder.text();
  start();
  auto farm = loggedIn(source(), "SOURCE tractor-pw FARM\r\n\r\n");
  auto onMsm4 = loggedIn(rover(), roverLogin("FARM_MSM4"));
  SyntheticBase base;
  RtcmRewriter msm4(msm4Rules()), legacy(legacyRules());
  std::string expectedMsm4, expectedLegacy;
  for (int epoch = 0; epoch < 3; ++epoch) {
    const std::string bytes = base.epochBytes(epoch, epoch == 0);
    std::string piece;
    msm4.feed(bytes, {}, piece);
    legacy.feed(bytes, {}, expectedLegacy);
    ASSERT_TRUE(farm->send(bytes));
    // Only FARM_MSM4 has a rover to read from; FARM_LEGACY has none, and its recording is checked
    // all the same.
    EXPECT_EQ(onMsm4->receive(piece.size()), piece);
    expectedMsm4 += piece;
  }
  // The recorder writes all it holds before serve returns.
  stop_ = true;
  thread_.join();
  EXPECT_TRUE(recorded(folder, "FARM_MSM4") == expectedMsm4) << "recorded bytes differ";
  EXPECT_TRUE(recorded(folder, "FARM_LEGACY") == expectedLegacy) << "recorded bytes differ";
}

// A reload that would take its source away is refused: the derived
// mountpoint and its rovers go on.
TEST_F(DerivedMountsTest, AReloadCannotTakeItsSourceAway) {
  start();
  auto farm = loggedIn(source(), "SOURCE tractor-pw FARM\r\n\r\n");
  auto onMsm4 = loggedIn(rover(), roverLogin("FARM_MSM4"));
  // The new file drops FARM, which both derived mountpoints need. The refusal names FARM_MSM4, the
  // first of the two in settings_.
  sources_.write("FIELD:" + kDroneHash + "\n");
  caster_->requestReload();
  ASSERT_TRUE(log_.waitFor("not reloaded, the accounts and mountpoints stay as they were: "
                           "[[mountpoint]] FARM_MSM4: from: FARM is neither declared in the "
                           "sources file nor relayed\n"))
      << log_.text();
  SyntheticBase base;
  const std::string bytes = base.epochBytes(0, false);
  RtcmRewriter msm4(msm4Rules());
  std::string expected;
  msm4.feed(bytes, {}, expected);
  ASSERT_TRUE(farm->send(bytes));
  // FARM's base and the rover are the connections made before the reload, so this shows that both
  // the login and the conversion outlived it.
  EXPECT_EQ(onMsm4->receive(expected.size()), expected);
}

TEST_F(DerivedMountsTest, StartUpRefusesDerivedTablesThatCannotStand) {
  // The error is kept without the program's prefix and the newline, which the loop adds. Comparing
  // the whole text also shows that nothing else was reported.
  struct Case {
    const char* name;
    MountpointSettings table;
    std::string error;
  };
  MountpointSettings declared = derivedTable("FIELD", "FARM", msm4Rules());
  const Case cases[] = {
      {"from nowhere", derivedTable("X_MSM4", "BARN", msm4Rules()),
       "[[mountpoint]] X_MSM4: from: BARN is neither declared in the sources file nor relayed"},
      {"declared", declared,
       "[[mountpoint]] FIELD: from: the sources file declares it too (a derived mountpoint "
       "takes no base)"},
      {"itself", derivedTable("SELF", "SELF", msm4Rules()),
       "[[mountpoint]] SELF: from: a mountpoint is not made from itself"},
  };
  // Has an upstream and leaves on_demand at its default, which is what the refusal is about.
  // Start-up fails before serving, so nothing has to answer at that address.
  MountpointSettings near;
  near.name = "NEAR";
  near.upstream = "http://127.0.0.1:9/NEAREST";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors_.str("");
    settings_.mountpoints = {c.table};
    EXPECT_EQ(open(), 2);
    EXPECT_EQ(errors_.str(), "corvanel: " + c.error + "\n");
  }
  errors_.str("");
  settings_.mountpoints = {near, derivedTable("NEAR_MSM4", "NEAR", msm4Rules())};
  EXPECT_EQ(open(), 2);
  EXPECT_EQ(errors_.str(), "corvanel: [[mountpoint]] NEAR_MSM4: from: NEAR is relayed on demand; "
                           "give it on_demand = false\n");
  errors_.str("");
  // A is acceptable by itself, being made from FARM, so the one error is about B: derived
  // mountpoints cannot be chained.
  settings_.mountpoints = {derivedTable("A", "FARM", msm4Rules()),
                           derivedTable("B", "A", msm4Rules())};
  EXPECT_EQ(open(), 2);
  EXPECT_EQ(errors_.str(), "corvanel: [[mountpoint]] B: from: A is derived itself; name the "
                           "mountpoint it is made from\n");
}

}  // namespace
}  // namespace corvanel::testing
