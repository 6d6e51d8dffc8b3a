// HAProxy in front of the caster with send-proxy-v2, the caster trusting
// it (trusted_proxies): the rovers' own addresses on the status page and in
// its JSON, not the balancer's; a device guessing passwords behind the
// balancer leaves another device behind it unaffected; HAProxy's health
// checks (LOCAL) answered. Rovers come from addresses of their own
// (127.0.0.x), HAProxy from 127.0.0.2.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

using namespace std::chrono_literals;

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

constexpr std::uint16_t kBalancerPort = 2113;
constexpr std::uint16_t kStatusPort = 1104;

std::string haproxyConfig() {
  return "global\n"
         "  maxconn 1024\n"
         "defaults\n"
         "  mode tcp\n"
         "  timeout connect 2s\n"
         "  timeout client 1h\n"
         "  timeout server 1h\n"
         "frontend rovers\n"
         "  bind 127.0.0.1:" + std::to_string(kBalancerPort) + "\n"
         "  default_backend caster\n"
         "backend caster\n"
         "  option httpchk\n"
         "  http-check send meth GET uri / ver HTTP/1.1 hdr Host caster hdr Ntrip-Version Ntrip/2.0\n"
         "  http-check expect status 200\n"
         "  server caster 127.0.0.1:1103 send-proxy-v2 check check-send-proxy inter 500ms "
         "source 127.0.0.2\n";
}

std::string fetch(const std::string& path) {
  Peer client(kStatusPort);
  if (!client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return "";
  std::string answer = client.receiveUntil("\x01never");
  std::size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

// A rover from its own address through the balancer, in, or null.
std::unique_ptr<Peer> roverFrom(const char* address, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto rover = connectFrom(address, kBalancerPort);
    if (rover && rover->send(kRoverLogin) && rover->receive(kReply.size()) == kReply)
      return rover;
    // The balancer may still be starting.
    ::poll(nullptr, 0, 100);
  }
  return nullptr;
}

TEST(ProxyE2e, BehindHaproxyEachRoverIsItsOwnAddress) {
  ASSERT_TRUE(kSigpipeIgnored);
  if (windowsBuild()) GTEST_SKIP() << "HAProxy in front is a Linux recipe";
  requirePeer("haproxy", "haproxy");
  if (IsSkipped() || HasFatalFailure()) return;
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string balancerFile = folder.path() + "/haproxy.cfg";
  std::ofstream(balancerFile) << haproxyConfig();

  // The classic console: every failed login has its line (the operator's
  // log sums a flood of them up).
  Caster caster({"--max-clients", "8", "--trusted-proxies", "127.0.0.2", "--status-port",
                 std::to_string(kStatusPort)});
  ASSERT_TRUE(caster.waitFor("waitting sources connected")) << caster.output() << caster.errors();
  auto base = logIn(kSourcePort, kSourceLogin);
  Process balancer({"haproxy", "-db", "-f", balancerFile}, {});

  auto first = roverFrom("127.0.0.21");
  ASSERT_NE(first, nullptr) << balancer.errors() << caster.output();

  // A device behind the balancer guessing on a few connections, each
  // reconnecting as soon as it is refused.
  std::atomic<bool> stop{false};
  std::atomic<int> guesses{0};
  std::vector<std::thread> guessers;
  for (int t = 0; t < 3; ++t) {
    guessers.emplace_back([&] {
      while (!stop) {
        auto peer = connectFrom("127.0.0.66", kBalancerPort);
        if (!peer) continue;
        std::string wrong;
        for (int i = 0; i < 20; ++i)
          wrong += "GET /MOUNT HTTP/1.0\r\nAuthorization: Basic cm92ZXI6Z3Vlc3M=\r\n\r\n";
        if (peer->send(wrong)) ++guesses;
        peer->closedByCaster(500ms);
      }
    });
  }
  // Its address's burst spent: its next guesses wait for its budget.
  const bool guessing = caster.waitFor("login failed from 127.0.0.66", 2, 10s);
  const auto began = std::chrono::steady_clock::now();
  auto second = guessing ? roverFrom("127.0.0.22", 2s) : nullptr;
  const auto took = std::chrono::steady_clock::now() - began;
  stop = true;
  for (std::thread& guesser : guessers) guesser.join();
  ASSERT_TRUE(guessing) << caster.output();
  ASSERT_NE(second, nullptr) << "the neighbour of a guessing device did not get in within 2 s";
  EXPECT_LT(took, 2s);
  std::cout << "[ proxy ] the neighbour of a device guessing (" << guesses
            << " connections) got in after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";

  const std::string data = randomBytes(8 * 1024, 5);
  ASSERT_TRUE(base->send(data));
  EXPECT_TRUE(first->receive(data.size()) == data);
  EXPECT_TRUE(second->receive(data.size()) == data);

  // The page and its JSON name the devices, never the balancer.
  const std::string json = fetch("/status.json");
  const std::string page = fetch("/");
  for (const char* device : {"127.0.0.21:", "127.0.0.22:"}) {
    EXPECT_NE(json.find(std::string("\"address\":\"") + device), std::string::npos) << json;
    EXPECT_NE(page.find(device), std::string::npos) << device;
  }
  EXPECT_EQ(json.find("127.0.0.2:"), std::string::npos) << json;
  const std::string log = caster.output();
  EXPECT_NE(log.find("from 127.0.0.66:"), std::string::npos);
  // The health checks (LOCAL) were answered, not closed as headerless.
  EXPECT_EQ(log.find("no PROXY header"), std::string::npos) << log;
  EXPECT_EQ(log.find("login failed from 127.0.0.2"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvanel::e2e
