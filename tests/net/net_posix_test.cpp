// How the socket layer tunes accepted peer connections on POSIX.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "net/net.h"
#include "test_support.h"

namespace corvanel {
namespace {

using testing::AcceptedPair;

// A failed read is recorded as a test failure and yields -1, so the callers' own comparisons still
// run; EXPECT is used since ASSERT needs a void function.
int intOption(SocketHandle handle, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(getsockopt(static_cast<int>(handle), level, name, &value, &size), 0);
  return value;
}

TEST(TunePeer, NoticesAVanishedPeerWithinTwoMinutes) {
  for (bool noDelay : {false, true}) {
    AcceptedPair pair;
    ASSERT_NE(pair.accepted, kInvalidSocket);
    tunePeer(pair.accepted, noDelay);
    SocketHandle h = pair.accepted;
    EXPECT_EQ(intOption(h, SOL_SOCKET, SO_KEEPALIVE), 1);
    int idle = intOption(h, IPPROTO_TCP, TCP_KEEPIDLE);
    int interval = intOption(h, IPPROTO_TCP, TCP_KEEPINTVL);
    int count = intOption(h, IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_GT(idle, 0);
    // Probing starts after idle seconds of silence, then count probes go unanswered interval
    // seconds apart: 60 + 10 * 6 = 120 would just pass.
    EXPECT_LE(idle + interval * count, 120) << "seconds until a dead peer is noticed";
    EXPECT_EQ(intOption(h, IPPROTO_TCP, TCP_NODELAY) != 0, noDelay)
        << "only the rover's connection turns Nagle off";
    EXPECT_TRUE(fcntl(static_cast<int>(h), F_GETFL) & O_NONBLOCK)
        << "the relay never blocks in a receive or a send";
  }
}

TEST(DescriptorLimit, RaisedToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 64) GTEST_SKIP() << "a hard limit too low to lower from";
  rlimit lowered = saved;
  // Only the soft limit drops; an unprivileged process could not raise a lowered hard limit again.
  // Descriptors already open stay usable.
  lowered.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  raiseDescriptorLimit();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // Compared after the saved limits are back, so later tests in this process keep them whatever
  // the outcome.
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
}

}  // namespace
}  // namespace corvanel
