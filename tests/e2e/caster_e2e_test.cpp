// The real caster binary on ports 1102 and 1103, driven by loopback peers.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "harness.h"
#include "net.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

// Ignore SIGPIPE: a peer program that dies must fail a test, not end it.
const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

class CasterE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kSigpipeIgnored);
    caster_ = std::make_unique<Caster>();
    ASSERT_TRUE(caster_->waitFor("waitting sources connected"))
        << caster_->output() << caster_->errors();
  }

  std::unique_ptr<Peer> loginSource(const std::string& extra = "") {
    return logIn(kSourcePort, kSourceLogin + extra);
  }
  std::unique_ptr<Peer> loginRover() {
    EXPECT_TRUE(caster_->waitFor("waitting clients connected"));
    return logIn(kClientPort, kRoverLogin);
  }

  std::unique_ptr<Caster> caster_;
};

TEST_F(CasterE2e, WritesTheConsoleTranscriptOfANormalRun) {
  auto source = loginSource();
  auto rover = loginRover();
  std::string chunk(100, 'r');
  ASSERT_TRUE(source->send(chunk));
  ASSERT_EQ(rover->receive(chunk.size()), chunk);
  ASSERT_TRUE(caster_->waitFor("Bandwidth size : 100 : Byte"));

  std::string log = caster_->output();
  EXPECT_EQ(log,
            transcript({"Corvanel NTRIP caster - one source, one rover",
                        "Corvanel Version 0.1.1 Initializing...",
                        "Corvanel Version 0.1.1 Starting",
                        "Source listening on port 1102",
                        "Clients listening on port 1103",
                        "Server limits: 1 clients, 1 clients per source, 1 sources ",
                        "sclientM:0",
                        "sclientS:0",
                        "waitting sources connected",
                        "",
                        "sources connected OK, waitting sources login",
                        "",
                        "revData size :" + std::to_string(kSourceLogin.size()),
                        "source login OK",
                        "",
                        "waitting clients connected",
                        "",
                        "clients connected OK, waitting clients login",
                        "",
                        "revData size :" + std::to_string(kRoverLogin.size()),
                        "clients login OK",
                        "",
                        "Bandwidth size : 100 : Byte"}));
  for (const char* secret : {"src-pw", "rover-pw", "cm92ZXI6cm92ZXItcHc="})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(CasterE2e, RelaysOneMebibyteByteExactInRandomWrites) {
  auto source = loginSource();
  auto rover = loginRover();
  const std::string data = randomBytes(1 << 20, 42);
  std::string received;
  std::thread reader([&] {
    received = rover->receive(data.size(), std::chrono::seconds(60));
  });
  std::mt19937 random(7);
  for (std::size_t at = 0; at < data.size();) {
    std::size_t size = std::min<std::size_t>(1 + random() % 6000, data.size() - at);
    if (!source->send(data.substr(at, size))) break;
    at += size;
  }
  reader.join();
  ASSERT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data) << "bytes differ";
}

TEST_F(CasterE2e, AcceptsALoginSentOneByteAtATime) {
  Peer source(kSourcePort);
  for (char c : kSourceLogin) ASSERT_TRUE(source.send(std::string(1, c)));
  EXPECT_EQ(source.receive(kReply.size()), kReply);
  EXPECT_TRUE(caster_->waitFor("source login OK"));
}

TEST_F(CasterE2e, AcceptsTheRightPasswordAfterAWrongOneOnOneConnection) {
  Peer source(kSourcePort);
  ASSERT_TRUE(source.send("SOURCE wrong-pw MOUNT\r\n\r\n"));
  ASSERT_TRUE(caster_->waitFor("revData size :"));
  EXPECT_TRUE(source.silentFor(std::chrono::milliseconds(300)));
  EXPECT_EQ(caster_->output().find("source login OK"), std::string::npos);
  ASSERT_TRUE(source.send(kSourceLogin));
  EXPECT_EQ(source.receive(kReply.size()), kReply);
}

TEST_F(CasterE2e, RelaysSourceDataThatCameWithItsLoginFirst) {
  auto source = loginSource("EARLY-BYTES");
  ASSERT_TRUE(source->send("LATER"));
  auto rover = std::make_unique<Peer>(kClientPort);
  ASSERT_TRUE(rover->send(kRoverLogin));
  EXPECT_EQ(rover->receive(kReply.size() + 16), kReply + "EARLY-BYTESLATER");
}

TEST_F(CasterE2e, ResumesTheRelayToTheSameRoverAfterTheSourceReturns) {
  auto source = loginSource();
  auto rover = loginRover();
  ASSERT_TRUE(source->send("first"));
  ASSERT_EQ(rover->receive(5), "first");
  source->close();
  ASSERT_TRUE(caster_->waitFor("source disconnected"));
  ASSERT_TRUE(caster_->waitFor("waitting sources connected", 2));
  auto next = loginSource();
  ASSERT_TRUE(next->send("second"));
  EXPECT_EQ(rover->receive(6), "second");
  std::string log = caster_->output();
  EXPECT_EQ(log.find("waitting clients connected"),
            log.rfind("waitting clients connected"))
      << "no second client phase:\n" << log;
}

TEST(CasterStartup, FailsWithStatus255WhenThePortIsTaken) {
  SocketHandle holder = openTcpSocket();
  // Earlier tests may have left the port in TIME_WAIT.
  allowQuickRebind(holder);
  ASSERT_TRUE(bindAnyIpv4(holder, kSourcePort));
  ASSERT_TRUE(listenOn(holder, 1));
  Caster caster;
  std::optional<int> status = caster.waitExit();
  closeSocket(holder);
  ASSERT_TRUE(status.has_value()) << caster.output();
  EXPECT_EQ(*status, 255);
  std::string log = caster.output();
  std::string expectedEnd =
      "Server limits: 1 clients, 1 clients per source, 1 sources " + lineEnd() +
      "M bind error !listen M error !" + lineEnd();
  ASSERT_GE(log.size(), expectedEnd.size());
  EXPECT_EQ(log.substr(log.size() - expectedEnd.size()), expectedEnd) << log;
}

TEST(CasterStartup, RefusesToStartWithoutEveryCredential) {
  for (const char* variable : {"CORVANEL_SOURCE_PASSWORD",
                               "CORVANEL_CLIENT_USER",
                               "CORVANEL_CLIENT_PASSWORD"}) {
    auto environment = standardCredentials();
    environment[variable] = "";
    Process caster(casterCommand(), environment);
    std::optional<int> status = caster.waitExit();
    ASSERT_TRUE(status.has_value()) << variable;
    EXPECT_EQ(*status, 2) << variable;
    EXPECT_EQ(caster.output(), "") << variable << ": no banner, no socket";
    EXPECT_NE(caster.errors().find(variable), std::string::npos)
        << caster.errors();
  }
}

TEST(CasterStartup, AnswersHelpAndVersionAndRefusesOtherArguments) {
  struct Case {
    const char* argument;
    int status;
    const char* inOutput;
  };
  const Case cases[] = {{"--version", 0, "0.1.1"},
                        {"--help", 0, "CORVANEL_CLIENT_PASSWORD"},
                        {"--port=9", 2, ""}};
  for (const Case& c : cases) {
    std::vector<std::string> command = casterCommand();
    command.push_back(c.argument);
    Process caster(command, {});
    std::optional<int> status = caster.waitExit();
    ASSERT_TRUE(status.has_value()) << c.argument;
    EXPECT_EQ(*status, c.status) << c.argument;
    EXPECT_NE(caster.output().find(c.inOutput), std::string::npos)
        << c.argument << ": " << caster.output();
  }
}

// What gpsd 3.22 sends first, on a connection of its own.
const std::string kGpsdTableRequest =
    "GET / HTTP/1.1\r\nUser-Agent: NTRIP gpsd/3.22\r\nHost: 127.0.0.1\r\n"
    "Connection: close\r\n\r\n";

TEST_F(CasterE2e, AnswersASourcetableRequestThenServesTheRoverOnANewConnection) {
  auto source = loginSource();
  ASSERT_TRUE(caster_->waitFor("waitting clients connected"));
  Peer asking(kClientPort);
  ASSERT_TRUE(asking.send(kGpsdTableRequest));
  const std::string& table = corvanel::testing::kMinimalTable;
  // One byte more than the table: the receive ends with the close.
  EXPECT_EQ(asking.receive(table.size() + 1), table);
  EXPECT_TRUE(asking.closedByCaster());

  auto rover = loginRover();
  ASSERT_TRUE(source->send("RTCM"));
  EXPECT_EQ(rover->receive(4), "RTCM");
  // The rover can have its bytes before this process has read the caster's
  // console pipe, so wait for the last line rather than read the log at once.
  ASSERT_TRUE(caster_->waitFor("clients login OK")) << caster_->output();
  const std::string log = caster_->output();
  const std::string expected = transcript(
      {"revData size :" + std::to_string(kGpsdTableRequest.size()),
       "clients sourcetable sent, closed", "",
       "clients connected OK, waitting clients login", "",
       "revData size :" + std::to_string(kRoverLogin.size()),
       "clients login OK"});
  EXPECT_NE(log.find(expected), std::string::npos) << log;
}

// gpsd refuses to log in unless the table lists its mountpoint.
TEST_F(CasterE2e, ServesGpsdWhichFetchesTheTableFirst) {
  std::string missing = missingPeers({{"gpsd", "gpsd"}});
  if (!missing.empty()) GTEST_SKIP() << missing;
  auto source = loginSource();
  // gpsd needs a port for its own clients; any free one will do.
  SocketHandle probe = openTcpSocket();
  ASSERT_TRUE(bindAnyIpv4(probe, 0));
  const std::string gpsdPort = std::to_string(localPort(probe));
  closeSocket(probe);
  Helper gpsd({"gpsd", "-N", "-n", "-S", gpsdPort,
               "ntrip://rover:rover-pw@127.0.0.1:1103/MOUNT"});
  ASSERT_TRUE(caster_->waitFor("clients sourcetable sent, closed"))
      << caster_->output();
  ASSERT_TRUE(caster_->waitFor("clients login OK")) << caster_->output();
  ASSERT_TRUE(source->send(randomBytes(300, 5)));
  EXPECT_TRUE(caster_->waitFor("Bandwidth size : 300 : Byte"))
      << caster_->output();
}

}  // namespace
}  // namespace corvanel::e2e
