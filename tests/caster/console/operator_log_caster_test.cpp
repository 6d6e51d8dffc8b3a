// The caster in-process with the operator's log: who logged in and who
// went, the line forms on a real run, and what a flood of bad logins
// writes.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <vector>

#include "caster_fixture.h"
#include "protocol/gnss/rtcm_frames.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class OperatorLogTest : public CasterTest {
 protected:
  void startOperatorLog(bool journal) {
    settings_.logStyle = CasterSettings::LogStyle::operatorLog;
    settings_.logToJournal = journal;
    start();
  }
  // Stops the caster, so its log is complete (summaries included).
  std::string stoppedLog() {
    stop_ = true;
    thread_.join();
    return log_.text();
  }
};

TEST_F(OperatorLogTest, LoginsAndDropsNameThePeerOnStampedLines) {
  startOperatorLog(false);
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  ASSERT_TRUE(src->send("rtcm"));
  ASSERT_EQ(rov->receive(4), "rtcm");
  rov.reset();
  ASSERT_TRUE(log_.waitFor("clients disconnected"));
  src.reset();
  ASSERT_TRUE(log_.waitFor("source disconnected"));
  const std::string log = stoppedLog();

  const std::string address = R"(address=127\.0\.0\.1:\d+)";
  const std::regex expected[] = {
      std::regex("source login OK: " + address +
                 R"( mountpoint="MOUNT" agent="NTRIP RTKLIB/2\.4\.3" ntrip=1\.0)"),
      std::regex("clients login OK: " + address +
                 R"( mountpoint="MOUNT" user="rover" agent="NTRIP RTKLIB/2\.4\.3" ntrip=1\.0)"),
      std::regex("clients disconnected: " + address + R"( mountpoint="MOUNT" user="rover".*)"),
      std::regex("source disconnected: " + address + R"( mountpoint="MOUNT" agent=.*)"),
      std::regex(R"(relayed 4 bytes in the last \d+ s \(\d+ B/s\), last byte \d+\.\d s ago)"),
  };
  const std::regex stamp(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) (.+))");
  const std::vector<std::string> lines = linesOf(log);
  std::vector<bool> seen(std::size(expected), false);
  for (const std::string& line : lines) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, stamp)) << "[" << line << "]\n" << log;
    const std::string text = parts[2];
    for (const char* classic : {"sclientM", "revData", "Bandwidth", "waitting"})
      EXPECT_EQ(text.find(classic), std::string::npos) << line;
    for (std::size_t i = 0; i < std::size(expected); ++i)
      seen[i] = seen[i] || std::regex_match(text, expected[i]);
  }
  for (std::size_t i = 0; i < std::size(expected); ++i)
    EXPECT_TRUE(seen[i]) << "line form " << i << " missing in\n" << log;
}

// The minute's relay line says which messages the base sends, so a base
// that stopped sending one is seen in the log as well as on the page.
TEST_F(OperatorLogTest, TheRelayLineNamesTheSourcesRtcmMessages) {
  startOperatorLog(false);
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  const std::string stream = stationFrame(1005, 7, kStationX, kStationY, kStationZ) +
                             typedFrame(1077, 7, 120) + typedFrame(1077, 7, 120);
  ASSERT_TRUE(src->send(stream));
  ASSERT_EQ(rov->receive(stream.size()), stream);
  const std::string log = stoppedLog();
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(relayed \d+ bytes in the last .* s ago; RTCM 1005,1077\(1\)\n)")))
      << log;
}

TEST_F(OperatorLogTest, UnderJournaldLinesStartWithTheirPriority) {
  startOperatorLog(true);
  auto guess = source();
  ASSERT_TRUE(guess->send("SOURCE wrong MOUNT\r\n\r\n"));
  ASSERT_TRUE(log_.waitFor("sources login failed"));
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  src.reset();
  ASSERT_TRUE(log_.waitFor("source disconnected"));
  const std::string log = stoppedLog();

  for (const std::string& line : linesOf(log)) {
    ASSERT_TRUE(std::regex_match(line, std::regex("<[346]>[^<].*"))) << line;
  }
  for (const char* line :
       {"\n<6>Corvanel Version 0.1.1 Starting\n", "\n<6>waiting for a source\n",
        "\n<4>sources login failed from 127.0.0.1:", "\n<6>source login OK: address=",
        "\n<4>source disconnected: address="}) {
    EXPECT_NE(("\n" + log).find(line), std::string::npos) << line << " in\n" << log;
  }
}

// A farm's devices share its router's address: past the flood allowance
// their own connect lines may be summed up, but every login and every drop
// of a device that logged in is written, as it happens.
TEST_F(OperatorLogTest, DevicesBehindOneAddressKeepTheirLoginAndDropLines) {
  settings_.maxClients = 6;
  startOperatorLog(false);
  auto src = source();
  ASSERT_TRUE(src->send(kSourceLogin));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  constexpr int kDevices = 6;
  for (int n = 1; n <= kDevices; ++n) {
    auto device = rover();
    ASSERT_TRUE(device->send(kRoverLogin));
    ASSERT_EQ(device->receive(kReply.size()), kReply);
    ASSERT_TRUE(log_.waitFor("clients login OK: address=127.0.0.1:", n)) << log_.text();
    device.reset();
    ASSERT_TRUE(log_.waitFor("clients disconnected: address=127.0.0.1:", n)) << log_.text();
  }
}

// 50 bad logins, a second's worth of a reconnect flood, as fast as they
// go: each connects, sends a wrong password and goes. The classic console
// writes some 8 kB for them; here come the first few lines, then one
// summary. (A longer flood is the pure test's: the caster takes these
// sequential connections at only a few a second.)
TEST_F(OperatorLogTest, AFloodOfBadLoginsWritesABoundedLog) {
  // The budget would hold the real login back for the flood's 15 s; it is
  // not what this test looks at.
  settings_.failedTestsPerSecond = 1000;
  startOperatorLog(false);
  ASSERT_TRUE(log_.waitFor("waiting for a source"));
  const std::size_t before = log_.text().size();
  constexpr int kLogins = 50;
  for (int n = 0; n < kLogins; ++n) {
    Peer guess(caster_->sourcePort());
    ASSERT_TRUE(guess.send("SOURCE guess" + std::to_string(n) + " MOUNT\r\n\r\n"));
  }
  // The real base still gets in, its line written in full.
  auto real = source();
  ASSERT_TRUE(real->send(kSourceLogin));
  ASSERT_EQ(real->receive(kReply.size()), kReply);
  ASSERT_TRUE(log_.waitFor("source login OK: address="));
  const std::size_t during = log_.text().size() - before;
  EXPECT_LE(during, 1024u) << log_.text();

  real.reset();
  const std::string log = stoppedLog();
  // The summary written at the stop still counts them.
  std::smatch counted;
  ASSERT_TRUE(std::regex_search(
      log, counted, std::regex(R"(127\.0\.0\.1: (\d+) more lines in the last \d+ s: )")))
      << log;
  EXPECT_GE(std::stoi(counted[1]), kLogins) << log;
  std::cout << "flood of " << kLogins << " bad logins: " << during
            << " bytes of log until the real login\n";
}

}  // namespace
}  // namespace corvanel::testing
