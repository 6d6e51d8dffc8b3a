// Answers larger than a socket buffer: a sourcetable of thousands of
// mountpoints reaches a slow reader whole, and a reader that stops is
// closed on the send timeout while the caster serves everyone else. The
// mountpoints are relayed ones on demand, listed without any connection.
// POSIX: the reader's small receive buffer is set before it connects.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "caster_fixture.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kMountpoints = 3000;

// A connection to port whose kernel takes at most a few kilobytes for it,
// as a rover on a slow link does.
SocketHandle smallWindowConnection(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int size = 2048;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return kInvalidSocket;
  }
  return static_cast<SocketHandle>(fd);
}

class LargeAnswersTest : public CasterTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < kMountpoints; ++i) {
      MountpointSettings table;
      table.name = "RELAY" + std::to_string(i);
      // Nobody listens there, and nobody asks for the stream.
      table.upstream = "http://127.0.0.1:9/UP";
      settings_.mountpoints.push_back(table);
    }
  }
};

// What a reader taking small pieces gets until the close: with its small
// window the caster's kernel takes a few kilobytes at a time.
std::string readSlowly(Peer& reader) {
  std::string got;
  for (std::string piece = reader.receive(512); !piece.empty(); piece = reader.receive(512))
    got += piece;
  return got;
}

TEST_F(LargeAnswersTest, ASlowReaderGetsTheWholeTableAtItsOwnPace) {
  start();
  for (const char* request :
       {"GET / HTTP/1.0\r\n\r\n", "GET / HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n\r\n",
        "GET /NOWHERE HTTP/1.0\r\n\r\n"}) {
    SCOPED_TRACE(request);
    Peer reader(smallWindowConnection(caster_->clientPort()));
    ASSERT_TRUE(reader.connected());
    ASSERT_TRUE(reader.send(request));
    const std::string answer = readSlowly(reader);
    const std::size_t bodyAt = answer.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos) << answer.substr(0, 200);
    const std::size_t lengthAt = answer.find("Content-Length: ");
    ASSERT_LT(lengthAt, bodyAt);
    const std::size_t promised = std::stoul(answer.substr(lengthAt + 16));
    EXPECT_GT(promised, 100000u);
    EXPECT_EQ(answer.size() - bodyAt - 4, promised);
    EXPECT_EQ(answer.substr(answer.size() - 16), "ENDSOURCETABLE\r\n");
    EXPECT_NE(answer.find("STR;RELAY2999;"), std::string::npos);
  }
}

TEST_F(LargeAnswersTest, AReaderThatStopsIsClosedOnTheSendTimeout) {
  settings_.sendTimeoutSeconds = 1;
  start();
  Peer stuck(smallWindowConnection(caster_->clientPort()));
  ASSERT_TRUE(stuck.connected());
  ASSERT_TRUE(stuck.send("GET / HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(log_.waitFor("sourcetable sent, closed"));
  // While it holds its answer, the caster serves others: a loop held by
  // the stuck reader would never answer this one. Read in large pieces up
  // to the close: one byte a receive, an emulated build reads slower than
  // the one second of send timeout allows.
  auto other = rover();
  ASSERT_TRUE(other->send("GET / HTTP/1.0\r\n\r\n"));
  const std::string table = other->receive(std::size_t{1} << 20);
  EXPECT_NE(table.find("ENDSOURCETABLE"), std::string::npos)
      << table.size() << " bytes\n" << log_.text();
  EXPECT_TRUE(log_.waitFor("clients send timeout, closed\n"));
  // What had reached its buffer is there, then the close.
  const std::string got = stuck.receiveUntil("\x01never", 2s);
  EXPECT_EQ(got.rfind("SOURCETABLE 200 OK\r\n", 0), 0u);
  EXPECT_EQ(got.find("ENDSOURCETABLE"), std::string::npos);
}

}  // namespace
}  // namespace corvanel::testing
