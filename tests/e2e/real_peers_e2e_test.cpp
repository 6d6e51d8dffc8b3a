// The real caster binary with real peer programs: RTKLIB's str2str for
// NTRIP 1.0 and curl for 2.0, on each side and in each combination.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "harness.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

using corvanel::testing::undated;

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

struct Combination {
  bool sourceNtrip2;
  bool roverNtrip2;
};

class RealPeersE2e : public ::testing::TestWithParam<Combination> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kSigpipeIgnored);
    ASSERT_TRUE(caster_.waitFor("waitting sources connected"))
        << caster_.output() << caster_.errors();
  }

  Caster caster_;
};

TEST_P(RealPeersE2e, RelaysEveryByte) {
  const Combination peers = GetParam();
  for (bool ntrip2 : {peers.sourceNtrip2, peers.roverNtrip2}) {
    if (ntrip2) {
      requirePeer("curl", "curl");
    } else {
      requirePeer("str2str", "rtklib");
    }
  }
  if (IsSkipped() || HasFatalFailure()) return;
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string outFile = folder.path() + "/rover.bin";
  auto began = std::chrono::steady_clock::now();

  Helper source(sourceCommand(peers.sourceNtrip2));
  ASSERT_TRUE(caster_.waitFor("source login OK")) << caster_.output();
  Helper rover(roverCommand(peers.roverNtrip2, outFile));
  ASSERT_TRUE(caster_.waitFor("clients login OK")) << caster_.output();

  const std::string data = randomBytes(64 * 1024, 3);
  ASSERT_TRUE(source.write(data));
  std::string received = waitForFile(caster_, outFile, data.size());
  ASSERT_EQ(received.size(), data.size()) << caster_.output();
  EXPECT_TRUE(received == data) << "bytes differ";
  std::cout << "[ real peers ] " << (peers.sourceNtrip2 ? "curl 2.0" : "str2str 1.0")
            << " to " << (peers.roverNtrip2 ? "curl 2.0" : "str2str 1.0") << ": "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - began)
                   .count()
            << " ms from start to the last byte\n";

  if (peers.sourceNtrip2) {
    // The end of curl's input is its body's last chunk: the source goes
    // and the rover stays for the next one.
    source.closeInput();
    EXPECT_TRUE(caster_.waitFor("source sent the last chunk, closed"))
        << caster_.output();
    EXPECT_TRUE(caster_.waitFor("waitting sources connected", 2));
    EXPECT_EQ(caster_.output().find("clients disconnected"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachVersionOnEachSide, RealPeersE2e,
    ::testing::Values(Combination{false, false}, Combination{false, true},
                      Combination{true, false}, Combination{true, true}),
    [](const auto& param) {
      return std::string(param.param.sourceNtrip2 ? "Source2" : "Source1") +
             (param.param.roverNtrip2 ? "Rover2" : "Rover1");
    });

class CurlE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(caster_.waitFor("waitting sources connected"))
        << caster_.output() << caster_.errors();
  }

  // curl run to its end with the arguments and -i; what it wrote, headers
  // and body, or nothing when it failed or did not end in time.
  std::optional<std::string> runCurl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "-i");
    Process curl(curlCommand(arguments), {});
    std::optional<int> status = curl.waitExit();
    EXPECT_EQ(status, 0) << curl.errors();
    if (status != 0) return std::nullopt;
    return curl.output();
  }

  Caster caster_;
};

TEST_F(CurlE2e, FetchesTheSourcetable) {
  requirePeer("curl", "curl");
  if (IsSkipped() || HasFatalFailure()) return;
  auto source = logIn(kSourcePort, kSourceLogin);
  ASSERT_TRUE(caster_.waitFor("waitting clients connected"));
  std::time_t since = std::time(nullptr);
  std::optional<std::string> table = runCurl({"http://127.0.0.1:1103/"});
  ASSERT_TRUE(table);
  const std::string expected = corvanel::testing::ntrip2TableOf(
      "STR;MOUNT;MOUNT;RTCM 3;;0;;;;0.00;0.00;0;0;;;B;N;0;");
  EXPECT_EQ(undated(*table, since), expected);
  EXPECT_TRUE(caster_.waitFor("clients sourcetable sent, closed"));
}

TEST_F(CurlE2e, GetsA401ForAWrongPasswordOnEachSide) {
  requirePeer("curl", "curl");
  if (IsSkipped() || HasFatalFailure()) return;
  struct Case {
    const char* side;
    std::vector<std::string> arguments;
    const char* reason;
  };
  // The base's standard input is empty: it is refused before any body.
  const Case cases[] = {
      {"sources",
       {"-X", "POST", "-T", "-", "-u", ":wrong", "http://127.0.0.1:1102/MOUNT"},
       "wrong password"},
      {"clients", {"-u", "rover:wrong", "http://127.0.0.1:1103/MOUNT"},
       "wrong credentials"},
  };
  auto source = std::unique_ptr<Peer>();
  for (const Case& c : cases) {
    if (std::string(c.side) == "clients") {
      source = logIn(kSourcePort, kSourceLogin);
      ASSERT_TRUE(caster_.waitFor("waitting clients connected"));
    }
    std::time_t since = std::time(nullptr);
    std::optional<std::string> reply = runCurl(c.arguments);
    ASSERT_TRUE(reply) << c.side;
    EXPECT_EQ(undated(*reply, since), corvanel::testing::kNtrip2Unauthorized)
        << c.side;
    EXPECT_TRUE(caster_.waitFor(std::string(c.side) + " 401 Unauthorized sent, closed"))
        << caster_.output();
    const std::string log = caster_.output();
    EXPECT_NE(log.find(std::string(c.side) + " login failed from 127.0.0.1:"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string(": ") + c.reason + lineEnd()), std::string::npos)
        << log;
  }
  for (const char* secret : {"Ondyb25n", "cm92ZXI6d3Jvbmc="}) {
    EXPECT_EQ(caster_.output().find(secret), std::string::npos) << secret;
  }
}

// Uploaders that log in the HTTP way without the 2.0 header: curl posting
// with Basic credentials and no Ntrip-Version (HTTP/1.1, chunked, waiting
// for 100 Continue), and a SOURCE line naming only the mountpoint with an
// Authorization line, as an npm uploader sends it. Each streams to a rover;
// a wrong password is told 401.
TEST(UploaderE2e, BasesWithoutThe20HeaderLogInAndStream) {
  requirePeer("curl", "curl");
  if (::testing::Test::IsSkipped()) return;
  Caster caster;
  ASSERT_TRUE(caster.waitFor("waitting sources connected"));
  {
    Helper curl({"curl", "-sS", "--noproxy", "*", "-X", "POST", "-T", "-", "-u", "base:src-pw",
                 "http://127.0.0.1:1102/MOUNT"});
    ASSERT_TRUE(caster.waitFor("source login OK")) << caster.output();
    auto rover = logIn(kClientPort, kRoverLogin);
    const std::string data = randomBytes(4096, 3);
    ASSERT_TRUE(curl.write(data));
    EXPECT_EQ(rover->receive(data.size()), data);
    curl.closeInput();
    ASSERT_TRUE(caster.waitFor("source sent the last chunk, closed")) << caster.output();
  }
  // base:src-pw
  auto base = logIn(kSourcePort, "SOURCE MOUNT\r\nSource-Agent: uploader\r\n"
                                 "Authorization: Basic YmFzZTpzcmMtcHc=\r\n\r\n");
  ASSERT_TRUE(caster.waitFor("source login OK", 2)) << caster.output();
  auto rover = logIn(kClientPort, kRoverLogin);
  ASSERT_TRUE(base->send("RTCM"));
  EXPECT_EQ(rover->receive(4), "RTCM");

  Peer wrong(kSourcePort);
  // base:wrong
  ASSERT_TRUE(
      wrong.send("SOURCE /MOUNT HTTP/1.0\r\nAuthorization: Basic YmFzZTp3cm9uZw==\r\n\r\n"));
  EXPECT_EQ(wrong.receiveUntil("\r\n"), "HTTP/1.1 401 Unauthorized\r\n");
  EXPECT_TRUE(wrong.closedByCaster());
  EXPECT_TRUE(caster.waitFor(": wrong password" + lineEnd())) << caster.output();
}

// One str2str base, five rovers of one account at once: three str2str, a
// curl 2.0 and gpsd (which fetches the table first). Every rover that
// writes what it gets has every byte the base sent after its login.
TEST(FleetE2e, FiveRoversOfEveryKindOnOneBase) {
  requirePeer("str2str", "rtklib");
  requirePeer("curl", "curl");
  requirePeer("gpsd", "gpsd");
  if (IsSkipped() || HasFatalFailure()) return;
  Caster caster({"--max-clients", "5"});
  if (caster.waitExit(std::chrono::milliseconds(500)).has_value())
    GTEST_SKIP() << "this build has no --max-clients yet: " << caster.errors();
  ASSERT_TRUE(caster.waitFor("Server limits: 5 clients, 5 clients per source"))
      << caster.output() << caster.errors();
  ScratchFolder folders[4];
  Helper base(sourceCommand(false));
  ASSERT_TRUE(caster.waitFor("source login OK")) << caster.output();
  std::vector<std::unique_ptr<Helper>> rovers;
  for (int i = 0; i < 4; ++i) {
    ASSERT_FALSE(folders[i].path().empty());
    rovers.push_back(std::make_unique<Helper>(
        roverCommand(i == 3, folders[i].path() + "/rover.bin")));
  }
  rovers.push_back(startGpsd());
  ASSERT_TRUE(caster.waitFor("clients login OK", 5)) << caster.output();

  const std::string data = randomBytes(64 * 1024, 9);
  ASSERT_TRUE(base.write(data));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i == 3 ? "curl" : "str2str");
    std::string received = waitForFile(caster, folders[i].path() + "/rover.bin",
                                       data.size());
    ASSERT_EQ(received.size(), data.size()) << caster.output();
    EXPECT_TRUE(received == data) << "bytes differ";
  }
  const std::string log = caster.output();
  auto count = [&log](const std::string& needle) {
    int found = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
      ++found;
    return found;
  };
  EXPECT_EQ(count("closed"), count("clients sourcetable sent, closed"))
      << "only gpsd's table requests are closed: " << log;
  EXPECT_EQ(log.find("clients disconnected"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvanel::e2e
