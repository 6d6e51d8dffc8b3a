// What a tier of casters costs: a primary corvanel that takes the base,
// two edge corvanels relaying its mountpoint, and HAProxy (TCP mode) in
// front of the edges, each a real process on loopback.
//
//   tier_bench [--rovers N] [--seconds S] [--corvanel PATH]
//
// 1. The relay hop: one base on the primary sends 500-byte messages 100 a
//    second; one rover on the primary, one on an edge and one through
//    HAProxy read them. Each message's latency, source write to the rover's
//    read, is compared in the same run.
// 2. N rovers (default 1,000) through HAProxy, spread over the two edges,
//    while the base sends 10 messages of 500 bytes a second: latency over
//    all rovers, messages lost, and each process's CPU per GiB delivered.
//
// Latency ends at the kernel's receipt of the message at the rover (see
// rover_readers.h), so this benchmark's own reading is not counted.
// Uses the fixed ports (1102/1103, the primary's) under their lock, and
// 1202/1203, 1302/1303 and 2111; run it in a network namespace of its own
// to keep them apart from anything else:
//   unshare --net sh -c 'ip link set lo up && ./build/default/bench/tier_bench'
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "failure.h"
#include "fixed_ports_lock.h"
#include "footprint.h"
#include "loopback.h"
#include "rover_readers.h"

namespace corvanel::bench {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr std::uint16_t kPrimarySource = 1102;
constexpr std::uint16_t kPrimaryClient = 1103;
constexpr std::uint16_t kBalancer = 2111;
struct EdgePorts {
  std::uint16_t source;
  std::uint16_t client;
};
constexpr EdgePorts kEdges[] = {{1202, 1203}, {1302, 1303}};

const std::string kSourceLogin = "SOURCE src-pw BENCH\r\nSource-Agent: NTRIP bench\r\n\r\n";
const std::string kRoverLogin =
    "GET /BENCH HTTP/1.0\r\nUser-Agent: NTRIP bench\r\n"
    "Authorization: Basic cm92ZXI6cm92ZXItcHc=\r\n\r\n";  // rover:rover-pw

Fd connectWithin(std::uint16_t port, std::chrono::seconds limit) {
  auto deadline = BenchClock::now() + limit;
  for (;;) {
    if (std::optional<Fd> fd = tryConnect(port)) return std::move(*fd);
    if (BenchClock::now() > deadline) fail("nothing listens on port " + std::to_string(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Logs in and reads the 1.0 reply; false when the caster (or the edge the
// balancer picked) closed it instead.
bool logIn(int fd, const std::string& request) {
  writeAll(fd, request.data(), request.size());
  char reply[12];
  long got = 0;
  while (got < static_cast<long>(sizeof reply)) {
    long n = ::recv(fd, reply + got, sizeof reply - static_cast<std::size_t>(got), 0);
    if (n <= 0) return false;
    got += n;
  }
  return std::memcmp(reply, "ICY 200 OK\r\n", sizeof reply) == 0;
}

// A rover that logs in on the port, trying again (as a device does) until
// the limit.
Fd rover(std::uint16_t port, std::chrono::seconds limit) {
  auto deadline = BenchClock::now() + limit;
  for (;;) {
    Fd fd = connectWithin(port, limit);
    if (logIn(fd.get(), kRoverLogin)) return fd;
    if (BenchClock::now() > deadline) fail("no rover login on port " + std::to_string(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// The three casters and the balancer, as docs/scaling.md configures them.
struct Tier {
  std::optional<Child> primary;
  std::vector<std::unique_ptr<Child>> edges;
  std::optional<Child> balancer;
};

std::unique_ptr<Tier> startTier(const std::string& corvanel, const std::string& dir,
                                int roversPerEdge) {
  const std::vector<std::pair<std::string, std::string>> credentials = {
      {"CORVANEL_SOURCE_PASSWORD", "src-pw"},
      {"CORVANEL_CLIENT_USER", "rover"},
      {"CORVANEL_CLIENT_PASSWORD", "rover-pw"}};
  writeFile(dir + "/upstream-password", "rover-pw\n", 0600);
  writeFile(dir + "/edge.toml",
            "max_clients = " + std::to_string(roversPerEdge) +
                "\n"
                // The balancer (its connections from 127.0.0.2) names each
                // rover in a PROXY header.
                "trusted_proxies = ['127.0.0.2']\n"
                "[[mountpoint]]\n"
                "name = \"BENCH\"\n"
                "upstream = \"http://127.0.0.1:1103/BENCH\"\n"
                "upstream_user = \"rover\"\n"
                "upstream_password_file = \"" + dir + "/upstream-password\"\n",
            0644);
  std::string balancer =
      "global\n  maxconn 8000\n"
      "defaults\n  mode tcp\n  timeout connect 2s\n  timeout client 1h\n"
      "  timeout server 1h\n  retries 2\n  option redispatch\n"
      "frontend rovers\n  bind 127.0.0.1:" + std::to_string(kBalancer) +
      "\n  default_backend edges\n"
      "backend edges\n  balance leastconn\n  option httpchk\n"
      "  http-check send meth GET uri / ver HTTP/1.1 hdr Host edge hdr Ntrip-Version Ntrip/2.0\n"
      "  http-check expect status 200\n  default-server inter 2s fall 2 rise 1\n";
  for (std::size_t i = 0; i < std::size(kEdges); ++i)
    balancer += "  server edge" + std::to_string(i + 1) + " 127.0.0.1:" +
                std::to_string(kEdges[i].client) +
                " send-proxy-v2 check check-send-proxy source 127.0.0.2\n";
  writeFile(dir + "/haproxy.cfg", balancer, 0644);

  auto tier = std::make_unique<Tier>();
  tier->primary.emplace(std::vector<std::string>{corvanel, "--max-clients", "4"}, credentials,
                        dir + "/primary.log");
  for (std::size_t i = 0; i < std::size(kEdges); ++i)
    tier->edges.push_back(std::make_unique<Child>(
        std::vector<std::string>{corvanel, "--config", dir + "/edge.toml", "--source-port",
                                 std::to_string(kEdges[i].source), "--client-port",
                                 std::to_string(kEdges[i].client)},
        credentials, dir + "/edge" + std::to_string(i + 1) + ".log"));
  tier->balancer.emplace(std::vector<std::string>{"haproxy", "-db", "-f", dir + "/haproxy.cfg"},
                         std::vector<std::pair<std::string, std::string>>{},
                         dir + "/haproxy.log");
  connectWithin(kPrimaryClient, std::chrono::seconds(10));
  for (const EdgePorts& edge : kEdges) connectWithin(edge.client, std::chrono::seconds(10));
  connectWithin(kBalancer, std::chrono::seconds(10));
  return tier;
}

// Sends count messages, one every interval, then waits for the rovers.
void send(int source, std::uint64_t count, std::chrono::microseconds interval,
          const std::vector<Readers*>& readers) {
  auto next = BenchClock::now();
  for (std::uint64_t n = 0; n < count; ++n) {
    next += interval;
    std::this_thread::sleep_until(next);
    std::string bytes(kMessageBytes, '\x55');
    stamp(bytes.data(), n);
    writeAll(source, bytes.data(), bytes.size());
  }
  for (Readers* each : readers) each->waitFor(count, std::chrono::seconds(30));
  for (Readers* each : readers) each->stop();
}

void printLatencyRow(const char* path, std::vector<double>& us) {
  const double max = us.empty() ? 0 : *std::max_element(us.begin(), us.end());
  std::printf("| %s | %zu | %.0f | %.0f | %.0f |\n", path, us.size(), percentile(us, 0.5),
              percentile(us, 0.99), max);
}

void measureHop(const std::string& corvanel, const std::string& dir) {
  auto tier = startTier(corvanel, dir, 16);
  Fd source = connectWithin(kPrimarySource, std::chrono::seconds(10));
  writeAll(source.get(), kSourceLogin.data(), kSourceLogin.size());
  // A reader each, so one path's reading never delays another's.
  std::vector<Fd> rovers[3];
  rovers[0].push_back(rover(kPrimaryClient, std::chrono::seconds(10)));
  rovers[1].push_back(rover(kEdges[0].client, std::chrono::seconds(10)));
  rovers[2].push_back(rover(kBalancer, std::chrono::seconds(10)));
  Readers primary(rovers[0]), edge(rovers[1]), balanced(rovers[2]);
  // The edge's upstream login and first bytes are not measured.
  const std::uint64_t warmUp = 50, count = 2000;
  send(source.get(), warmUp + count, std::chrono::microseconds(10000),
       {&primary, &edge, &balanced});
  std::printf("\n| Path (500-byte messages, 100 a second) | messages | p50 (µs) | p99 (µs) | "
              "max (µs) |\n|---|---|---|---|---|\n");
  const char* names[] = {"base → primary → rover", "base → primary → edge → rover",
                         "base → primary → edge → HAProxy → rover"};
  Readers* paths[] = {&primary, &edge, &balanced};
  for (int path = 0; path < 3; ++path) {
    std::vector<double>& us = paths[path]->latenciesUs();
    us.erase(us.begin(), us.begin() + static_cast<long>(std::min<std::size_t>(warmUp, us.size())));
    printLatencyRow(names[path], us);
  }
}

int linesIn(const std::string& file, const std::string& needle) {
  std::ifstream in(file);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

void measureFleet(const std::string& corvanel, const std::string& dir, int roverCount,
                  int seconds) {
  auto tier = startTier(corvanel, dir, roverCount);
  Fd source = connectWithin(kPrimarySource, std::chrono::seconds(10));
  writeAll(source.get(), kSourceLogin.data(), kSourceLogin.size());
  auto loginStart = BenchClock::now();
  std::vector<Fd> rovers;
  for (int i = 0; i < roverCount; ++i) rovers.push_back(rover(kBalancer, std::chrono::seconds(30)));
  double loginSeconds =
      std::chrono::duration<double>(BenchClock::now() - loginStart).count();

  std::vector<pid_t> pids = {tier->primary->pid(), tier->edges[0]->pid(),
                             tier->edges[1]->pid(), tier->balancer->pid()};
  std::vector<double> cpuBefore;
  for (pid_t pid : pids) cpuBefore.push_back(footprintOf(pid).cpuSeconds);
  Readers readers(rovers);
  const std::uint64_t count = static_cast<std::uint64_t>(seconds) * 10;
  send(source.get(), count, std::chrono::microseconds(100000), {&readers});

  std::uint64_t delivered = 0, lost = 0;
  int closed = 0;
  for (const RoverTally& t : readers.tallies()) {
    delivered += t.received * kMessageBytes;
    lost += count - std::min(count, t.received);
    if (t.closed) ++closed;
  }
  const double gib = static_cast<double>(delivered) / kGiB;
  std::vector<double>& us = readers.latenciesUs();
  const double lastRoverP99 = percentile(readers.lastRoverUs(), 0.99);
  std::printf("\n%d rovers through HAProxy on two edges, 10 messages of 500 bytes a second for "
              "%d s; all logged in after %.1f s (one at a time)\n\n",
              roverCount, seconds, loginSeconds);
  std::printf("| Rovers | p50 (µs) | p99 (µs) | max (µs) | last rover p99 (µs) | lost | closed "
              "|\n|---|---|---|---|---|---|---|\n");
  std::printf("| %d | %.0f | %.0f | %.0f | %.0f | %llu | %d |\n", roverCount,
              percentile(us, 0.5), percentile(us, 0.99),
              us.empty() ? 0 : *std::max_element(us.begin(), us.end()), lastRoverP99,
              static_cast<unsigned long long>(lost), closed);
  std::printf("\n| Process | rovers | CPU s per GiB delivered | peak RSS (KiB) |\n|---|---|---|---|\n");
  const char* names[] = {"primary", "edge 1", "edge 2", "HAProxy"};
  for (std::size_t i = 0; i < pids.size(); ++i) {
    std::string onEdge = "–";
    if (i == 1 || i == 2)
      onEdge = std::to_string(linesIn(dir + "/edge" + std::to_string(i) + ".log",
                                      "clients login OK"));
    Footprint after = footprintOf(pids[i]);
    std::printf("| %s | %s | %.2f | %ld |\n", names[i], onEdge.c_str(),
                gib > 0 ? (after.cpuSeconds - cpuBefore[i]) / gib : 0.0, after.peakRssKiB);
  }
}

void raiseDescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
}  // namespace corvanel::bench

int main(int argc, char** argv) {
  using namespace corvanel::bench;
  int roverCount = 1000;
  int seconds = 20;
  const char* fromEnvironment = std::getenv("CORVANEL_BENCH_BINARY");
  std::string corvanel = fromEnvironment ? fromEnvironment : CORVANEL_BENCH_DEFAULT_BINARY;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--rovers" && i + 1 < argc) {
      roverCount = std::atoi(argv[++i]);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (arg == "--corvanel" && i + 1 < argc) {
      corvanel = argv[++i];
    } else {
      std::fprintf(stderr, "usage: tier_bench [--rovers N] [--seconds S] [--corvanel PATH]\n");
      return 2;
    }
  }
  raiseDescriptorLimit();
  char dirTemplate[] = "/tmp/corvanel-tier-bench-XXXXXX";
  const char* dir = ::mkdtemp(dirTemplate);
  if (dir == nullptr) return 1;
  corvanel::FixedPortsLock lock(std::chrono::minutes(10));
  if (!lock.held()) {
    std::fprintf(stderr, "ports 1102/1103 stayed locked by another run\n");
    return 1;
  }
  try {
    std::printf("Corvanel tier benchmark: %u cores online\n", std::thread::hardware_concurrency());
    // Each part's processes write their logs in a folder of its own.
    const std::string hopDir = std::string(dir) + "/hop", fleetDir = std::string(dir) + "/fleet";
    std::filesystem::create_directory(hopDir);
    std::filesystem::create_directory(fleetDir);
    measureHop(corvanel, hopDir);
    measureFleet(corvanel, fleetDir, roverCount, seconds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tier_bench: %s (the processes' logs are in %s)\n", error.what(), dir);
    return 1;
  }
  std::printf("\nLatency: the base's write to the kernel's receipt of the whole message at "
              "the rover; last rover p99: of each message's latest rover.\n");
  std::filesystem::remove_all(dir);
  return 0;
}
