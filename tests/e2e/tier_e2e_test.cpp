// A tier of casters as an operator builds one: a primary that takes the
// base, two edges that relay its mountpoint on demand, and HAProxy in TCP
// mode in front of the edges, checking each edge's rover port with a 2.0
// sourcetable request. Rovers log in through HAProxy only.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

using namespace std::chrono_literals;

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// The primary has the fixed ports; the edges and HAProxy have ports of
// their own, free inside the test's network namespace.
constexpr std::uint16_t kBalancerPort = 2111;
struct EdgePorts {
  std::uint16_t source;
  std::uint16_t client;
};
constexpr EdgePorts kEdges[] = {{1202, 1203}, {1302, 1303}};

// An edge: no base of its own, the primary's MOUNT relayed on demand with
// the primary's rover account; its own rovers log in with the standard
// rover account.
std::string edgeConfig(const std::string& passwordFile) {
  return "max_clients = 16\n"
         // The balancer (its connections from 127.0.0.2) names each rover
         // in a PROXY header.
         "trusted_proxies = ['127.0.0.2']\n"
         "[[mountpoint]]\n"
         "name = \"MOUNT\"\n"
         "upstream = \"http://127.0.0.1:1103/MOUNT\"\n"
         "upstream_user = \"rover\"\n"
         "upstream_password_file = \"" + passwordFile + "\"\n";
}

// TCP mode; each connection to an edge begins with a PROXY header (its
// health checks' with a LOCAL one); an edge is healthy while its rover port
// answers a sourcetable request; a connection an edge refuses is tried on
// the other.
std::string haproxyConfig() {
  std::string config =
      "global\n"
      "  maxconn 4096\n"
      "defaults\n"
      "  mode tcp\n"
      "  timeout connect 2s\n"
      "  timeout client 1h\n"
      "  timeout server 1h\n"
      "  retries 2\n"
      "  option redispatch\n"
      "frontend rovers\n"
      "  bind 127.0.0.1:" + std::to_string(kBalancerPort) + "\n"
      "  default_backend edges\n"
      "backend edges\n"
      "  balance leastconn\n"
      "  option httpchk\n"
      "  http-check send meth GET uri / ver HTTP/1.1 hdr Host edge hdr Ntrip-Version Ntrip/2.0\n"
      "  http-check expect status 200\n"
      "  default-server inter 1s fall 2 rise 1\n";
  int n = 0;
  for (const EdgePorts& edge : kEdges)
    config += "  server edge" + std::to_string(++n) + " 127.0.0.1:" +
              std::to_string(edge.client) + " send-proxy-v2 check check-send-proxy source 127.0.0.2\n";
  return config;
}

// A rover through the balancer, in within the bound or null: a device
// retries until its caster answers.
std::unique_ptr<Peer> roverThroughBalancer() {
  auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto rover = std::make_unique<Peer>(kBalancerPort);
    if (rover->connected() && rover->send(kRoverLogin) &&
        rover->receive(kReply.size()) == kReply)
      return rover;
    // The balancer may still be starting, or the edge it picked going.
    ::poll(nullptr, 0, 100);
  }
  return nullptr;
}

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(TierE2e, RoversThroughHaproxyGetThePrimarysStreamAndSurviveAnEdgeStopping) {
  ASSERT_TRUE(kSigpipeIgnored);
  if (windowsBuild()) GTEST_SKIP() << "the tier's recipe is for Linux machines";
  requirePeer("haproxy", "haproxy");
  if (IsSkipped() || HasFatalFailure()) return;
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string passwordFile = folder.path() + "/upstream-password";
  std::ofstream(passwordFile) << "rover-pw\n";
  ASSERT_EQ(::chmod(passwordFile.c_str(), 0600), 0);
  const std::string edgeFile = folder.path() + "/edge.toml";
  std::ofstream(edgeFile) << edgeConfig(passwordFile);
  const std::string balancerFile = folder.path() + "/haproxy.cfg";
  std::ofstream(balancerFile) << haproxyConfig();

  Caster primary({"--max-clients", "4"});
  ASSERT_TRUE(primary.waitFor("Server limits")) << primary.output() << primary.errors();
  std::vector<std::unique_ptr<Process>> edges;
  for (const EdgePorts& ports : kEdges) {
    edges.push_back(std::make_unique<Process>(
        [&] {
          std::vector<std::string> command = casterCommand();
          for (const std::string& word :
               {std::string("--config"), edgeFile, std::string("--source-port"),
                std::to_string(ports.source), std::string("--client-port"),
                std::to_string(ports.client)})
            command.push_back(word);
          return command;
        }(),
        standardCredentials()));
    ASSERT_TRUE(edges.back()->waitFor("Server limits"))
        << edges.back()->output() << edges.back()->errors();
  }
  Process balancer({"haproxy", "-db", "-f", balancerFile}, {});

  auto base = logIn(kSourcePort, kSourceLogin);
  ASSERT_TRUE(primary.waitFor("source login OK")) << primary.output();

  // Four rovers, spread over both edges by the balancer; each edge logs in
  // upstream once for its rovers.
  std::vector<std::unique_ptr<Peer>> rovers;
  for (int i = 0; i < 4; ++i) {
    rovers.push_back(roverThroughBalancer());
    ASSERT_NE(rovers.back(), nullptr) << "rover " << i << "\n" << balancer.errors();
  }
  for (auto& edge : edges)
    ASSERT_TRUE(edge->waitFor("clients login OK", 2)) << edge->output();
  ASSERT_TRUE(primary.waitFor("clients login OK", 2)) << primary.output();
  EXPECT_EQ(count(primary.output(), "clients login OK"), 2) << primary.output();

  const std::string first = randomBytes(24 * 1024, 41);
  ASSERT_TRUE(base->send(first));
  for (std::size_t i = 0; i < rovers.size(); ++i)
    EXPECT_TRUE(rovers[i]->receive(first.size()) == first) << "rover " << i;

  // The first edge stops; its rovers find its connection closed and come
  // back through the balancer, which sends them to the second.
  edges[0]->signal(SIGTERM);
  ASSERT_TRUE(edges[0]->waitExit().has_value()) << edges[0]->output();
  int movedOver = 0;
  for (auto& rover : rovers) {
    // The second edge's rovers hear nothing, the base being quiet.
    if (!rover->closedByCaster(1s)) continue;
    ++movedOver;
    rover = roverThroughBalancer();
    ASSERT_NE(rover, nullptr) << balancer.errors() << edges[1]->output();
  }
  EXPECT_EQ(movedOver, 2) << "leastconn put two rovers on each edge";
  ASSERT_TRUE(edges[1]->waitFor("clients login OK", 4)) << edges[1]->output();

  const std::string second = randomBytes(24 * 1024, 42);
  ASSERT_TRUE(base->send(second));
  for (std::size_t i = 0; i < rovers.size(); ++i)
    EXPECT_TRUE(rovers[i]->receive(second.size()) == second) << "rover " << i;
  EXPECT_EQ(primary.output().find("login failed"), std::string::npos) << primary.output();
}

}  // namespace
}  // namespace corvanel::e2e
