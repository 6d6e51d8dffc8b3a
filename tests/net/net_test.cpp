// The socket layer's results, the same on Winsock and BSD sockets.
#include <gtest/gtest.h>

#include <string>

#include "net/net.h"
#include "test_support.h"

namespace corvanel {
namespace {

using testing::AcceptedPair;

TEST(Sockets, ReportWouldBlockClosedAndFailedSendsApart) {
  // Starts Winsock; on POSIX, a send to a peer that has gone must fail
  // rather than raise SIGPIPE.
  ASSERT_EQ(startSockets(), 0);
  AcceptedPair pair;
  ASSERT_NE(pair.accepted, kInvalidSocket);
  tunePeer(pair.accepted, false);
  char byte;
  EXPECT_EQ(receiveSome(pair.accepted, &byte, 1), kWouldBlock);
  closeSocket(pair.client);
  pair.client = kInvalidSocket;
  ASSERT_EQ(testing::waitReadable(pair.accepted, std::chrono::seconds(5)), 1);
  EXPECT_EQ(receiveSome(pair.accepted, &byte, 1), 0);
  std::string block(1 << 16, 'x');
  SendResult last = SendResult::sent;
  for (int i = 0; i < 50 && last == SendResult::sent; ++i)
    last = sendAll(pair.accepted, block.data(), block.size(),
                   Clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(last, SendResult::failed);
}

// The loop accepts only when its wait says a connection is there; should
// the peer reset it first, the accept must come back rather than wait for
// the next one.
TEST(Sockets, AcceptOnAListenerWithNothingPendingComesBack) {
  ASSERT_EQ(startSockets(), 0);
  AcceptedPair pair;
  ASSERT_NE(pair.accepted, kInvalidSocket) << "a pending connection is taken";
  EXPECT_EQ(acceptPeer(pair.listener), kInvalidSocket);
  EXPECT_TRUE(wouldBlock(lastSocketError()));
}

}  // namespace
}  // namespace corvanel
