// What one round of the event loop costs as the sockets it watches grow
// from 1 to thousands, while only one pair of them is busy: the case of a
// caster with many rovers between two source messages. Built once per way
// of waiting (loop_bench_epoll, loop_bench_poll), so the two can be put
// side by side:
//
//   loop_bench_epoll; loop_bench_poll
//
// Each line: the way, the watched sockets, microseconds per round (median
// of several runs of a fixed number of rounds).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "net/loop/event_loop.h"
#include "net/net.h"

namespace corvanel::bench {
namespace {

using std::chrono::steady_clock;

constexpr int kRounds = 20000;
constexpr int kRuns = 5;

struct Pair {
  SocketHandle a = kInvalidSocket;
  SocketHandle b = kInvalidSocket;
};

bool makePairs(std::size_t count, std::vector<Pair>& pairs) {
  SocketHandle listener = openTcpSocket();
  if (!bindAnyIpv4(listener, 0) || !listenOn(listener, 64)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    Pair pair;
    pair.a = connectTcp("127.0.0.1", localPort(listener));
    WaitEntry entry{listener, kWantRead, 0};
    if (pair.a == kInvalidSocket || waitSockets(&entry, 1, std::chrono::seconds(5)) != 1)
      return false;
    pair.b = acceptPeer(listener);
    if (pair.b == kInvalidSocket) return false;
    tunePeer(pair.a, true);
    tunePeer(pair.b, true);
    pairs.push_back(pair);
  }
  closeSocket(listener);
  return true;
}

// Microseconds per round with idle sockets watched beside one busy pair
// that passes a byte back and forth, one hop per round.
double microsecondsPerRound(std::size_t idle) {
  std::vector<Pair> pairs;
  if (!makePairs(idle / 2 + 1, pairs)) return -1;
  EventLoop loop;
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    loop.watch(pairs[i].a, kWantRead, [](unsigned) {});
    loop.watch(pairs[i].b, kWantRead, [](unsigned) {});
  }
  long hops = 0;
  // Each end sends back what it got, so the byte crosses once a round.
  auto bounce = [&hops](SocketHandle end) {
    return [&hops, end](unsigned) {
      char byte;
      if (receiveSome(end, &byte, 1) == 1) {
        sendSome(end, &byte, 1);
        ++hops;
      }
    };
  };
  loop.watch(pairs[0].a, kWantRead, bounce(pairs[0].a));
  loop.watch(pairs[0].b, kWantRead, bounce(pairs[0].b));
  sendSome(pairs[0].a, "x", 1);
  std::vector<double> runs;
  for (int run = 0; run < kRuns; ++run) {
    auto start = steady_clock::now();
    for (int round = 0; round < kRounds; ++round) loop.runOnce(std::chrono::seconds(1));
    std::chrono::duration<double, std::micro> took = steady_clock::now() - start;
    runs.push_back(took.count() / kRounds);
  }
  for (const Pair& pair : pairs) {
    closeSocket(pair.a);
    closeSocket(pair.b);
  }
  if (hops < static_cast<long>(kRounds) * kRuns / 2) return -1;
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace
}  // namespace corvanel::bench

int main() {
  corvanel::startSockets();
  corvanel::raiseDescriptorLimit();
  const std::size_t watched[] = {2, 100, 1000, 4000};
  for (std::size_t sockets : watched) {
    double us = corvanel::bench::microsecondsPerRound(sockets);
    if (us < 0) {
      std::printf("%s %zu sockets: could not be set up\n", CORVANEL_BENCH_WAIT, sockets);
      return 1;
    }
    std::printf("%s %5zu sockets: %7.2f us per round\n", CORVANEL_BENCH_WAIT,
                sockets, us);
    std::fflush(stdout);
  }
  return 0;
}
