// The socket layer's results, the same on Winsock and BSD sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/net.h"
#include "test_support.h"

namespace corvanel {
namespace {

using testing::AcceptedPair;
using testing::Peer;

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

// One call for more sockets than one submission holds (a few hundred):
// each socket takes what a send of its own would (all, part, nothing while
// full), its own bytes and no other's, and one that failed fails alone,
// with its error.
TEST(Sockets, SendEachGivesEverySocketWhatItsOwnSendWould) {
  ASSERT_EQ(startSockets(), 0);
  constexpr std::size_t kSockets = 300;
  constexpr std::size_t kFull = 0, kFailed = 1, kPartly = 2;
  SocketHandle listener = openTcpSocket();
  ASSERT_TRUE(bindAnyIpv4(listener, 0) && listenOn(listener, 16));
  std::vector<std::unique_ptr<Peer>> peers;
  std::vector<SocketHandle> senders;
  for (std::size_t i = 0; i < kSockets; ++i) {
    peers.push_back(std::make_unique<Peer>(connectTcp("127.0.0.1", localPort(listener))));
    senders.push_back(acceptPeer(listener));
    ASSERT_NE(senders.back(), kInvalidSocket);
    tunePeer(senders.back(), true);
  }
  std::vector<std::string> bytes;
  std::vector<BatchedSend> sends;
  for (std::size_t i = 0; i < kSockets; ++i)
    bytes.push_back(testing::randomBytes(i == kPartly ? 64u << 20 : 500, static_cast<unsigned>(i)));
  for (std::size_t i = 0; i < kSockets; ++i)
    sends.push_back({senders[i], bytes[i].data(), bytes[i].size()});
  // Filled just before, so its peer's kernel has no time to make room.
  const std::string block(1 << 16, 'f');
  for (std::size_t size : {block.size(), std::size_t{1}})
    while (sendSome(senders[kFull], block.data(), size) > 0) {
    }
  // The peer's close answers a send with a reset; the send after fails.
  peers[kFailed]->close();
  for (int tries = 0; tries < 1000; ++tries)
    if (sendSome(senders[kFailed], "x", 1) == -1) break;
  sendEach(sends.data(), sends.size());

  EXPECT_EQ(sends[kFull].result, kWouldBlock);
  EXPECT_EQ(sends[kFailed].result, -1);
  EXPECT_NE(sends[kFailed].error, 0);
  EXPECT_GT(sends[kPartly].result, 0);
  EXPECT_LT(sends[kPartly].result, static_cast<long>(bytes[kPartly].size()));
  for (std::size_t i = kPartly; i < kSockets; ++i) {
    const std::size_t taken = static_cast<std::size_t>(std::max(0L, sends[i].result));
    if (i != kPartly) {
      EXPECT_EQ(taken, bytes[i].size()) << "socket " << i;
    }
    // However slowly a loaded machine (or wine) hands over the megabytes
    // a partial send took, as long as they keep coming.
    std::string got;
    while (got.size() < taken) {
      std::string piece = peers[i]->receive(taken - got.size());
      if (piece.empty()) break;
      got += piece;
    }
    EXPECT_TRUE(got == bytes[i].substr(0, taken)) << "socket " << i;
  }
  for (SocketHandle handle : senders) closeSocket(handle);
  closeSocket(listener);
}

}  // namespace
}  // namespace corvanel
