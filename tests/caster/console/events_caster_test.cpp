// The caster in-process with the operator's log and the status port: the
// bytes the operator's minute line gives each mountpoint are the ones the
// status JSON and the metrics give it, all read from the mountpoint's own
// figure. POSIX: the sources file's hashes need libxcrypt.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "caster/accounts/accounts_fixture.h"
#include "caster_fixture.h"

namespace corvanel::testing {
namespace {

// The first capture of pattern in text, or "" when it is not there.
std::string firstMatch(const std::string& text, const std::string& pattern) {
  std::smatch found;
  return std::regex_search(text, found, std::regex(pattern)) ? found[1].str() : "";
}

class RelayedFiguresTest : public CasterTest {
 protected:
  void startWithStatus() {
    settings_.logStyle = CasterSettings::LogStyle::operatorLog;
    settings_.statusPort = freePort();
    settings_.statusBind = "127.0.0.1";
    start();
  }
  std::string get(const std::string& path) {
    Peer client(caster_->statusPort());
    EXPECT_TRUE(client.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    return client.receiveUntil("\x01never");
  }
  // Stops the caster, so its minute lines are written.
  std::string stoppedLog() {
    stop_ = true;
    thread_.join();
    return log_.text();
  }
  std::unique_ptr<Peer> base(const std::string& login) {
    auto src = source();
    EXPECT_TRUE(src->send(login));
    EXPECT_EQ(src->receive(kReply.size()), kReply);
    return src;
  }
  std::unique_ptr<Peer> loggedInRover(const std::string& mountpoint) {
    auto rov = rover();
    EXPECT_TRUE(rov->send("GET /" + mountpoint +
                          " HTTP/1.0\r\nAuthorization: Basic " + base64("rover:rover-pw") +
                          "\r\n\r\n"));
    EXPECT_EQ(rov->receive(kReply.size()), kReply);
    return rov;
  }
};

// The source's bytes reach the figure before a rover is there to take
// them: the backlog goes to the rover as it logs in, and the minute line
// counts it as the page does.
TEST_F(RelayedFiguresTest, TheUnnamedMountpointsLineHasThePagesAndTheMetricsBytes) {
  startWithStatus();
  auto src = base(kSourceLogin);
  ASSERT_TRUE(src->send("before any rover"));
  bool counted = false;
  for (int tries = 0; tries < 200 && !counted; ++tries)
    counted = get("/status.json").find("\"bytes\":16,") != std::string::npos;
  ASSERT_TRUE(counted) << "the status page never counted the first bytes";
  auto rov = rover();
  ASSERT_TRUE(rov->send(kRoverLogin));
  ASSERT_EQ(rov->receive(kReply.size()), kReply);
  std::string sent;
  for (unsigned n = 0; n < 5; ++n) {
    const std::string piece = randomBytes(300 + 7 * n, n);
    ASSERT_TRUE(src->send(piece));
    sent += piece;
  }
  ASSERT_EQ(rov->receive(16 + sent.size()).size(), 16 + sent.size());

  const std::string json = get("/status.json");
  const std::string pageBytes = firstMatch(json, R"re("source":\{[^}]*"bytes":(\d+))re");
  const std::string metricBytes =
      firstMatch(get("/metrics"), R"(\ncorvanel_source_bytes_total (\d+)\n)");
  const std::string log = stoppedLog();
  const std::string lineBytes = firstMatch(
      log, R"(\d{4}-\d\d-\d\dT[\d:.]+Z relayed (\d+) bytes in the last \d+ s \()");
  EXPECT_EQ(pageBytes, std::to_string(16 + sent.size())) << json;
  EXPECT_EQ(metricBytes, pageBytes);
  EXPECT_EQ(lineBytes, pageBytes) << log;
}

// Several mountpoints: one minute line each, naming it, with its own bytes
// and its own messages.
TEST_F(RelayedFiguresTest, EachMountpointsLineHasItsOwnMetricsBytes) {
  AccountsFile sources;
  sources.write("FARM:" + kTractorHash + "\nFIELD:" + kDroneHash + "\n");
  settings_.sourcesFile = sources.path();
  settings_.maxClients = 4;
  startWithStatus();
  auto farm = base("SOURCE tractor-pw FARM\r\n\r\n");
  auto field = base("SOURCE drone-pw FIELD\r\n\r\n");
  auto farmRover = loggedInRover("FARM");
  auto fieldRover = loggedInRover("FIELD");
  const std::string farmBytes = randomBytes(2100, 1);
  const std::string fieldBytes = randomBytes(900, 2);
  for (std::size_t at = 0; at < farmBytes.size(); at += 700)
    ASSERT_TRUE(farm->send(farmBytes.substr(at, 700)));
  ASSERT_TRUE(field->send(fieldBytes));
  ASSERT_EQ(farmRover->receive(farmBytes.size()), farmBytes);
  ASSERT_EQ(fieldRover->receive(fieldBytes.size()), fieldBytes);

  const std::string metrics = get("/metrics");
  const std::string log = stoppedLog();
  for (const std::string mountpoint : {"FARM", "FIELD"}) {
    const std::string metricBytes = firstMatch(
        metrics,
        R"(\ncorvanel_mountpoint_bytes_total\{mountpoint=")" + mountpoint + R"("\} (\d+)\n)");
    const std::string lineBytes =
        firstMatch(log, "Z mountpoint " + mountpoint + R"(: relayed (\d+) bytes in the last )");
    EXPECT_EQ(metricBytes,
              std::to_string((mountpoint == "FARM" ? farmBytes : fieldBytes).size()))
        << metrics;
    EXPECT_EQ(lineBytes, metricBytes) << log;
  }
  EXPECT_EQ(firstMatch(log, R"(Z (relayed \d+ bytes))"), "")
      << "no unnamed line beside the mountpoints' own:\n" << log;
}

}  // namespace
}  // namespace corvanel::testing
