// The real caster binary on ports 1102 and 1103, driven by loopback peers.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "harness.h"
#include "net/net.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

// Ignore SIGPIPE: a peer program that dies must fail a test, not end it.
const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// A new caster process runs for each test and ends with the fixture. The ports are fixed, so two
// of these tests running at the same time would compete for them.
class CasterE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kSigpipeIgnored);
    caster_ = std::make_unique<Caster>();
    // The caster prints this line after both listening lines, so once it shows, a peer can connect
    // without racing the caster's startup.
    ASSERT_TRUE(caster_->waitFor("waitting sources connected"))
        << caster_->output() << caster_->errors();
  }

  // extra travels in the same string as the login, so the caster can find stream data directly
  // behind the request.
  std::unique_ptr<Peer> loginSource(const std::string& extra = "") {
    return logIn(kSourcePort, kSourceLogin + extra);
  }
  // Needs a source that has logged in first, since the caster prints the awaited line after a
  // source login. The check is EXPECT because a fatal ASSERT can't be used in a function that
  // returns a value.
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
  // The rover can have its bytes before the console line has been read from the pipe, so wait for
  // the last expected line before taking the log.
  ASSERT_TRUE(caster_->waitFor("Bandwidth size : 100 : Byte"));

  std::string log = caster_->output();
  // The whole console is compared, blank lines included, so an added, lost or reordered line fails
  // here. The login sizes come from the request strings, so they follow if those change.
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
  // The comparison above doesn't end the test when it fails, so this loop still runs and names the
  // secret that reached the console.
  for (const char* secret : {"src-pw", "rover-pw", "cm52NSO9ab76OTMffKq="})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Both random seeds are fixed, so the data and the sizes drawn for the writes are the same on each
// run.
TEST_F(CasterE2e, RelaysOneMebibyteByteExactInRandomWrites) {
  auto source = loginSource();
  auto rover = loginRover();
  const std::string data = randomBytes(1 << 20, 42);
  std::string received;
  // The rover has to read while the source writes, or full buffers could stall the sending.
  // received belongs to this thread until the join and is looked at only after it.
  std::thread reader([&] {
    received = rover->receive(data.size(), std::chrono::seconds(60));
  });
  std::mt19937 random(7);
  for (std::size_t at = 0; at < data.size();) {
    // Draws 1 to 6000 bytes, capped at what is left: with 100 bytes to go, a draw of 4000 sends
    // 100 and the loop ends.
    std::size_t size = std::min<std::size_t>(1 + random() % 6000, data.size() - at);
    // A failed send leaves the loop instead of asserting, because returning while the reader is
    // still joinable would terminate the program. The size check after the join then reports the
    // loss.
    if (!source->send(data.substr(at, size))) break;
    at += size;
  }
  reader.join();
  ASSERT_EQ(received.size(), data.size());
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two strings of a mebibyte.
  EXPECT_TRUE(received == data) << "bytes differ";
}

TEST_F(CasterE2e, AcceptsALoginSentOneByteAtATime) {
  Peer source(kSourcePort);
  // TCP may still join some of these writes, but the caster must be ready to assemble one request
  // from many reads.
  for (char c : kSourceLogin) ASSERT_TRUE(source.send(std::string(1, c)));
  EXPECT_EQ(source.receive(kReply.size()), kReply);
  EXPECT_TRUE(caster_->waitFor("source login OK"));
}

TEST_F(CasterE2e, AcceptsTheRightPasswordAfterAWrongOneOnOneConnection) {
  Peer source(kSourcePort);
  ASSERT_TRUE(source.send("SOURCE wrong-pw MOUNT\r\n\r\n"));
  // Proves the caster has read the wrong login before the silence is timed. Without it, the 300 ms
  // could pass before the request was even looked at.
  ASSERT_TRUE(caster_->waitFor("revData size :"));
  EXPECT_TRUE(source.silentFor(std::chrono::milliseconds(300)));
  EXPECT_EQ(caster_->output().find("source login OK"), std::string::npos);
  // Goes out on the same connection, so this passes only if the refused attempt neither closed it
  // nor left bytes that spoil the next request.
  ASSERT_TRUE(source.send(kSourceLogin));
  EXPECT_EQ(source.receive(kReply.size()), kReply);
}

// The rover is set up by hand because the reply and the stream are checked as one string: 11 bytes
// of EARLY-BYTES and 5 of LATER make the 16 after the reply. LATER may be read before or after the
// rover logs in; the order must be the same.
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
  // The count of 2 matters: the first such line dates from startup and would satisfy the wait at
  // once, before the caster was ready for the next source.
  ASSERT_TRUE(caster_->waitFor("waitting sources connected", 2));
  auto next = loginSource();
  ASSERT_TRUE(next->send("second"));
  EXPECT_EQ(rover->receive(6), "second");
  std::string log = caster_->output();
  // Equal first and last positions mean the line was printed once, so the rover kept its place and
  // was not asked to log in again.
  EXPECT_EQ(log.find("waitting clients connected"),
            log.rfind("waitting clients connected"))
      << "no second client phase:\n" << log;
}

// Whether errors holds exactly one line per port, "corvanel: port N: " and
// the system's reason. On Linux that is strerror's text. On Windows it is
// FormatMessage's, which comes in the system's language (and is
// "error 10048" under wine), so there only its presence is checked.
::testing::AssertionResult explainsPorts(const std::string& errors,
                                         const std::vector<std::uint16_t>& ports) {
  // Built in the order of ports, which must therefore be the order in which the caster reports
  // them.
  std::string expected;
  for (std::uint16_t port : ports)
    expected += "corvanel: port " + std::to_string(port) + ": " +
                socketErrorText(EADDRINUSE) + lineEnd();
  if (!windowsBuild()) {
    if (errors == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "standard error:\n" << errors
                                         << "expected:\n" << expected;
  }
  // Takes one line per port off the front. The prefix must match, and a line end directly behind
  // it means the reason is empty: for port 1102 the prefix is 21 characters, so a line end at 21
  // fails.
  std::string rest = errors;
  for (std::uint16_t port : ports) {
    const std::string start = "corvanel: port " + std::to_string(port) + ": ";
    std::size_t end = rest.find(lineEnd());
    if (rest.rfind(start, 0) != 0 || end == std::string::npos ||
        end == start.size())
      return ::testing::AssertionFailure()
             << "no reason for port " << port << " in:\n" << errors;
    rest.erase(0, end + lineEnd().size());
  }
  if (!rest.empty())
    return ::testing::AssertionFailure() << "more than expected:\n" << errors;
  return ::testing::AssertionSuccess();
}

TEST(CasterStartup, Fails255AndNamesEachPortTakenAndWhyOnStandardError) {
  struct Case {
    std::vector<std::uint16_t> taken;
    std::string consoleEnd;  // after the banner
  };
  // With both ports taken, the console shows both bind errors but a listen error for M alone,
  // while standard error must still name both ports.
  const Case cases[] = {
      {{kSourcePort}, "M bind error !listen M error !"},
      {{kClientPort}, "S bind error !listen S error !"},
      {{kSourcePort, kClientPort}, "M bind error !S bind error !listen M error !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.consoleEnd);
    std::vector<SocketHandle> holders;
    for (std::uint16_t port : c.taken) {
      // The holders listen before the caster starts, so its own attempt on the port is sure to
      // collide.
      SocketHandle holder = openTcpSocket();
      holders.push_back(holder);
      // Earlier tests may have left the port in TIME_WAIT.
      allowQuickRebind(holder);
      ASSERT_TRUE(bindAnyIpv4(holder, port));
      ASSERT_TRUE(listenOn(holder, 1));
    }
    Caster caster;
    std::optional<int> status = caster.waitExit();
    // Released before the checks, since a failed ASSERT returns at once and would leave the ports
    // taken for later tests.
    for (SocketHandle holder : holders) closeSocket(holder);
    ASSERT_TRUE(status.has_value()) << caster.output();
    EXPECT_EQ(*status, 255);
    std::string log = caster.output();
    std::string expectedEnd =
        "Server limits: 1 clients, 1 clients per source, 1 sources " +
        lineEnd() + c.consoleEnd + lineEnd();
    // Guards the subtraction below: with a shorter log the unsigned difference would wrap and
    // substr would throw.
    ASSERT_GE(log.size(), expectedEnd.size()) << log;
    EXPECT_EQ(log.substr(log.size() - expectedEnd.size()), expectedEnd) << log;
    EXPECT_TRUE(explainsPorts(caster.errors(), c.taken));
  }
}

TEST(CasterStartup, NamesEveryMissingOrUnusableCredentialAtOnce) {
  struct Case {
    // nullopt stands for a variable that is absent and "" for one that is set but empty; the
    // caster reports the two differently.
    Environment changes;  // to the standard credentials
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {{{"CORVANEL_SOURCE_PASSWORD", std::nullopt}},
       {"CORVANEL_SOURCE_PASSWORD is not set"}},
      {{{"CORVANEL_CLIENT_USER", std::nullopt}},
       {"CORVANEL_CLIENT_USER is not set"}},
      {{{"CORVANEL_CLIENT_PASSWORD", ""}},
       {"CORVANEL_CLIENT_PASSWORD is empty"}},
      {{{"CORVANEL_SOURCE_PASSWORD", std::nullopt},
        {"CORVANEL_CLIENT_USER", std::nullopt},
        {"CORVANEL_CLIENT_PASSWORD", std::nullopt}},
       {"CORVANEL_SOURCE_PASSWORD is not set",
        "CORVANEL_CLIENT_USER is not set",
        "CORVANEL_CLIENT_PASSWORD is not set"}},
      {{{"CORVANEL_SOURCE_PASSWORD", ""},
        {"CORVANEL_CLIENT_USER", "ro:ver"},
        {"CORVANEL_CLIENT_PASSWORD", std::nullopt}},
       {"CORVANEL_SOURCE_PASSWORD is empty",
        "CORVANEL_CLIENT_USER contains ':'",
        "CORVANEL_CLIENT_PASSWORD is not set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problems.front());
    Environment environment = standardCredentials();
    // Overwrites the standard value, so variables a case doesn't list stay valid and must not
    // appear among the problems.
    for (const auto& [variable, value] : c.changes) environment[variable] = value;
    Process caster(casterCommand(), environment);
    std::optional<int> status = caster.waitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2);
    EXPECT_EQ(caster.output(), "") << "no banner, no socket";
    // The order is fixed: source password, client user, client password. The last case breaks all
    // three in different ways and expects three lines from a single run.
    std::string expected;
    for (const std::string& problem : c.problems)
      expected += "corvanel: " + problem + lineEnd();
    EXPECT_EQ(caster.errors(), expected);
  }
}

// SIGINT is Ctrl-C (wine turns it into the Windows build's Ctrl-C event);
// SIGTERM is what systemctl stop sends.
TEST(CasterStop, ClosesEveryConnectionSaysItStoppedAndExitsWithZero) {
  // How far the caster has got when the signal arrives: no peer yet, a source waiting for a rover,
  // or both relaying.
  enum class Peers { none, source, both };
  struct Case {
    int signal;
    Peers peers;
    const char* name;
  };
  const Case cases[] = {
      {SIGINT, Peers::none, "SIGINT while waiting for a source"},
      {SIGINT, Peers::both, "SIGINT while relaying"},
      {SIGTERM, Peers::source, "SIGTERM while waiting for a rover"},
      {SIGTERM, Peers::both, "SIGTERM while relaying"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Windows has no SIGTERM: wine ends the process itself.
    if (c.signal == SIGTERM && windowsBuild()) continue;
    Caster caster;
    ASSERT_TRUE(caster.waitFor("waitting sources connected"));
    std::unique_ptr<Peer> source, rover;
    if (c.peers != Peers::none) source = logIn(kSourcePort, kSourceLogin);
    // With no peers this line has already been seen and the wait passes at once. With a source it
    // holds until the caster has moved on to waiting for a rover.
    ASSERT_TRUE(caster.waitFor(c.peers == Peers::none
                                   ? "waitting sources connected"
                                   : "waitting clients connected"));
    if (c.peers == Peers::both) {
      rover = logIn(kClientPort, kRoverLogin);
      // Bytes that reach the rover prove the relay is running, so the signal interrupts it and not
      // the login before it.
      ASSERT_TRUE(source->send("RTCM"));
      ASSERT_EQ(rover->receive(4), "RTCM");
    }
    caster.signal(c.signal);
    std::optional<int> status = caster.waitExit();
    ASSERT_TRUE(status.has_value()) << caster.output();
    EXPECT_EQ(*status, 0);
    const std::string log = caster.output();
    const std::string stopped = "Corvanel stopped" + lineEnd();
    // The first match must sit at the very end, so the message is printed once and nothing follows
    // it.
    EXPECT_EQ(log.find(stopped), log.size() - stopped.size()) << log;
    EXPECT_EQ(caster.errors(), "");
    // A peer the case didn't create is null and is skipped.
    for (Peer* peer : {source.get(), rover.get()}) {
      if (peer) {
        EXPECT_TRUE(peer->closedByCaster());
      }
    }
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
    // No credentials are passed, so help and version must be answered without them.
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
  // This connection asks for the table while the source stays logged in, and its end must leave
  // the source's stream usable for the rover that follows.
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
  // These lines must be adjacent: after the table the caster goes straight to the next client's
  // connection, without printing the waiting line again.
  const std::string expected = transcript(
      {"revData size :" + std::to_string(kGpsdTableRequest.size()),
       "clients sourcetable sent, closed", "",
       "clients connected OK, waitting clients login", "",
       "revData size :" + std::to_string(kRoverLogin.size()),
       "clients login OK"});
  EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST_F(CasterE2e, ServesGpsdWhichFetchesTheTableFirst) {
  requirePeer("gpsd", "gpsd");
  // A skip or fatal failure inside requirePeer returns from that function alone, so the test has
  // to stop itself here.
  if (IsSkipped() || HasFatalFailure()) return;
  auto source = loginSource();
  auto gpsd = startGpsd();
  ASSERT_TRUE(caster_->waitFor("clients sourcetable sent, closed"))
      << caster_->output();
  ASSERT_TRUE(caster_->waitFor("clients login OK")) << caster_->output();
  // Sent only after gpsd's second connection has logged in, so the 300 bytes are relayed live and
  // not taken from a backlog.
  ASSERT_TRUE(source->send(randomBytes(300, 5)));
  EXPECT_TRUE(caster_->waitFor("Bandwidth size : 300 : Byte"))
      << caster_->output();
}

// The record of docs/design.md's example base, word for word: str2str sends what
// follows "MOUNT:" in its ntrips:// path as its STR header.
const std::string kReadmeBaseRecord =
    "STR;MOUNT;Berlin;RTCM 3.2;1005(10),1077(1),1087(1),1097(1),1127(1),"
    "1230(10);2;GPS+GLO+GAL+BDS;;DEU;52.52;13.40;0;0;u-blox ZED-F9P;none;B;N;"
    "4800;";

TEST_F(CasterE2e, ListsTheRecordAStr2strBaseSendsAndGpsdAcceptsIt) {
  requirePeer("str2str", "rtklib");
  requirePeer("gpsd", "gpsd");
  if (IsSkipped() || HasFatalFailure()) return;
  Helper base({"str2str", "-out",
               "ntrips://:src-pw@127.0.0.1:1102/MOUNT:" + kReadmeBaseRecord});
  ASSERT_TRUE(caster_->waitFor("source login OK")) << caster_->output();
  ASSERT_TRUE(caster_->waitFor("waitting clients connected"));

  Peer asking(kClientPort);
  ASSERT_TRUE(asking.send(kGpsdTableRequest));
  // Content-Length below counts this body and not the header lines: the record plus 18 bytes, made
  // up of two line ends of 2 and the 14 of ENDSOURCETABLE.
  const std::string body = kReadmeBaseRecord + "\r\nENDSOURCETABLE\r\n";
  const std::string table = "SOURCETABLE 200 OK\r\n"
                            "Server: Corvanel/0.1.1\r\n"
                            "Content-Type: text/plain\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
  // One byte more than the table: the receive ends with the close.
  EXPECT_EQ(asking.receive(table.size() + 1), table);

  auto gpsd = startGpsd();
  // The first table went to the asking peer above, so the second one is gpsd's.
  ASSERT_TRUE(caster_->waitFor("clients sourcetable sent, closed", 2))
      << caster_->output();
  ASSERT_TRUE(caster_->waitFor("clients login OK")) << caster_->output();
  // str2str forwards in pieces of its own choosing.
  ASSERT_TRUE(base.write(randomBytes(300, 6)));
  // The size is left open, because the 300 bytes may reach the caster in several parts.
  EXPECT_TRUE(caster_->waitFor("Bandwidth size : ")) << caster_->output();
}

}  // namespace
}  // namespace corvanel::e2e
