// A caster out of file descriptors keeps shedding instead of stalling: a
// new connection takes the place of the login that has waited longest, or,
// with none to close, is accepted and closed at once; the accept error line
// comes at most once a second. The descriptor limit is the process's, so
// the test's own sockets are made before it is lowered.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caster_fixture.h"

namespace corvanel {
namespace {

using testing::CasterTest;
using testing::Peer;

// Lowers the soft limit on descriptors to the lowest free one, so that no
// new descriptor can be had until one is closed; puts it back after.
class NoDescriptorLeft {
 public:
  NoDescriptorLeft() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    int lowestFree = ::dup(0);
    if (lowestFree == -1) return;
    ::close(lowestFree);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~NoDescriptorLeft() {
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoDescriptorLeft(const NoDescriptorLeft&) = delete;
  NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;
  bool lowered() const { return lowered_; }

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

// Sockets made while descriptors last, to connect once they are gone.
std::vector<SocketHandle> unconnectedSockets(std::size_t count) {
  std::vector<SocketHandle> sockets;
  for (std::size_t i = 0; i < count; ++i) sockets.push_back(openTcpSocket());
  return sockets;
}

std::unique_ptr<Peer> connectedPeer(SocketHandle handle, std::uint16_t port) {
  std::optional<SocketAddress> loopback = parseAddress("127.0.0.1");
  if (!loopback || !connectSocket(handle, *loopback, port)) {
    closeSocket(handle);
    handle = kInvalidSocket;
  }
  return std::make_unique<Peer>(handle);
}

struct SideCase {
  const char* name;
  bool clientSide;
};

class OutOfDescriptors : public CasterTest,
                         public ::testing::WithParamInterface<SideCase> {};

// Idle connections hold every descriptor there is; the real peer still gets
// in at once, not when the oldest's login deadline ends it.
TEST_P(OutOfDescriptors, ARealPeerGetsInWhileIdleLoginsHoldEveryDescriptor) {
  const bool clientSide = GetParam().clientSide;
  const std::string side = clientSide ? "clients" : "sources";
  start(/*loginTimeoutSeconds=*/60);
  std::unique_ptr<Peer> src;
  if (clientSide) {
    src = source();
    ASSERT_TRUE(src->send(testing::kSourceLogin));
    ASSERT_EQ(src->receive(testing::kReply.size()), testing::kReply);
  }
  const std::uint16_t port = clientSide ? caster_->clientPort() : caster_->sourcePort();
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(log_.waitFor(side + " connected OK", i + 1));
  }
  SocketHandle realSocket = openTcpSocket();
  ASSERT_NE(realSocket, kInvalidSocket);

  NoDescriptorLeft limit;
  ASSERT_TRUE(limit.lowered());
  std::unique_ptr<Peer> real = connectedPeer(realSocket, port);
  ASSERT_TRUE(real->connected());
  ASSERT_TRUE(real->send(clientSide ? testing::kRoverLogin : testing::kSourceLogin));
  EXPECT_EQ(real->receive(testing::kReply.size()), testing::kReply) << log_.text();
  EXPECT_TRUE(idle[0]->closedByCaster()) << "the longest waiting makes room";
  EXPECT_TRUE(idle[1]->silentFor(std::chrono::milliseconds(0)));
  const std::string log = log_.text();
  EXPECT_NE(log.find(side + " out of descriptors, closed the longest waiting from "
                            "127.0.0.1:"),
            std::string::npos)
      << log;
  EXPECT_EQ(log_.occurrences(clientSide ? "accept S error !\n" : "accept M error !\n"), 1);
  if (clientSide) {
    ASSERT_TRUE(src->send("still relayed"));
    EXPECT_EQ(real->receive(13), "still relayed");
  }
}

INSTANTIATE_TEST_SUITE_P(BothSides, OutOfDescriptors,
                         ::testing::Values(SideCase{"SourcePort", false},
                                           SideCase{"ClientPort", true}),
                         [](const ::testing::TestParamInfo<SideCase>& sideCase) {
                           return sideCase.param.name;
                         });

using NoLoginToClose = CasterTest;

// With no login to close, each waiting connection is taken and closed at
// once (it would otherwise keep the listener ready and the loop busy), and
// the accept error line is not repeated for each.
TEST_F(NoLoginToClose, ConnectionsAreClosedAtOnceAndTheErrorLineComesOnceASecond) {
  constexpr std::size_t kConnections = 30;
  start();
  std::vector<SocketHandle> sockets = unconnectedSockets(kConnections);
  std::vector<std::unique_ptr<Peer>> refused;
  const Clock::time_point began = Clock::now();
  {
    NoDescriptorLeft limit;
    ASSERT_TRUE(limit.lowered());
    for (SocketHandle handle : sockets) {
      refused.push_back(connectedPeer(handle, caster_->sourcePort()));
      ASSERT_TRUE(refused.back()->connected());
      EXPECT_TRUE(refused.back()->closedByCaster());
    }
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
  const int lines = log_.occurrences("accept M error !\n");
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 1 + seconds) << kConnections << " refused in " << seconds << " s";
  EXPECT_EQ(log_.occurrences("sources connected OK"), 0);

  // Descriptors back, the next source is served as usual.
  auto src = source();
  ASSERT_TRUE(src->send(testing::kSourceLogin));
  EXPECT_EQ(src->receive(testing::kReply.size()), testing::kReply);
}

}  // namespace
}  // namespace corvanel
