// What many declared mountpoints cost: the corvanel binary started with
// a sources file of N mountpoints (default 10,000), one of them with a live
// base and the rest idle.
//
// 1. Memory: the caster's VmRSS with N mountpoints against one with 10,
//    per further mountpoint.
// 2. The status page: the time one fetch of / takes, and a rover's login
//    latency (connect to the reply) with the page fetched in a loop beside
//    it, against the same logins with the page left alone.
//
//   mountpoints_bench [--mountpoints N] [--logins L] [--corvanel PATH]
//
// Uses the fixed ports (1102/1103) under their lock and 8080 for the
// status page; run it in a network namespace of its own:
//   unshare --net sh -c 'ip link set lo up && ./build/default/bench/mountpoints_bench'
#include <crypt.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "failure.h"
#include "fixed_ports_lock.h"
#include "loopback.h"

namespace corvanel::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint16_t kSourcePort = 1102;
constexpr std::uint16_t kClientPort = 1103;
constexpr std::uint16_t kStatusPort = 8080;
const std::string kRoverLogin =
    "GET /M0 HTTP/1.0\r\nUser-Agent: NTRIP bench\r\n"
    "Authorization: Basic cm92ZXI6cm92ZXItcHc=\r\n\r\n";  // rover:rover-pw

long rssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  fail("no VmRSS for process " + std::to_string(pid));
}

Fd connectWithin(std::uint16_t port) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (std::optional<Fd> fd = tryConnect(port)) return std::move(*fd);
    if (Clock::now() > deadline) fail("nothing listens on port " + std::to_string(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Reads until the peer closes; the bytes read.
std::size_t readToClose(int fd) {
  char buffer[65536];
  std::size_t total = 0;
  for (;;) {
    const long n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return total;
    total += static_cast<std::size_t>(n);
  }
}

struct Caster {
  std::optional<Child> child;
};

void startCaster(Caster& caster, const std::string& corvanel, const std::string& dir, int count) {
  const char* hash = ::crypt("src-pw", "$6$corvanelbench$");
  if (hash == nullptr) fail("crypt refused the salt");
  {
    std::ofstream sources(dir + "/sources");
    for (int i = 0; i < count; ++i) sources << 'M' << i << ':' << hash << '\n';
  }
  std::filesystem::permissions(dir + "/sources", std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write);
  caster.child.emplace(
      std::vector<std::string>{corvanel, "--sources-file", dir + "/sources", "--max-clients",
                               "64", "--status-port", std::to_string(kStatusPort)},
      std::vector<std::pair<std::string, std::string>>{{"CORVANEL_CLIENT_USER", "rover"},
                                                       {"CORVANEL_CLIENT_PASSWORD", "rover-pw"}},
      dir + "/caster" + std::to_string(count) + ".log");
  connectWithin(kClientPort);
  connectWithin(kStatusPort);
}

// At least logins logins, one after another, and on until untilDone says
// so (the page fetched so many times beside them).
std::vector<double> loginTimes(int logins, const std::function<bool()>& untilDone) {
  std::vector<double> times;
  char reply[12];
  for (int i = 0; i < logins || !untilDone(); ++i) {
    const auto start = Clock::now();
    Fd rover = connectWithin(kClientPort);
    writeAll(rover.get(), kRoverLogin.data(), kRoverLogin.size());
    readExact(rover.get(), reply, sizeof reply);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times;
}

double at(const std::vector<double>& sorted, double share) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(share * static_cast<double>(sorted.size())))];
}

}  // namespace
}  // namespace corvanel::bench

int main(int argc, char** argv) {
  using namespace corvanel::bench;
  int count = 10000;
  int logins = 300;
  const char* fromEnvironment = std::getenv("CORVANEL_BENCH_BINARY");
  std::string corvanel = fromEnvironment ? fromEnvironment : CORVANEL_BENCH_DEFAULT_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mountpoints" && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else if (arg == "--logins" && i + 1 < argc) {
      logins = std::atoi(argv[++i]);
    } else if (arg == "--corvanel" && i + 1 < argc) {
      corvanel = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: mountpoints_bench [--mountpoints N] [--logins L] [--corvanel PATH]\n");
      return 2;
    }
  }
  char dirTemplate[] = "/tmp/corvanel-mountpoints-bench-XXXXXX";
  const char* dir = ::mkdtemp(dirTemplate);
  if (dir == nullptr) return 1;
  corvanel::FixedPortsLock lock(std::chrono::minutes(10));
  if (!lock.held()) {
    std::fprintf(stderr, "ports 1102/1103 stayed locked by another run\n");
    return 1;
  }
  try {
    long fewKiB = 0;
    {
      Caster few;
      startCaster(few, corvanel, dir, 10);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      fewKiB = rssKiB(few.child->pid());
    }
    Caster many;
    startCaster(many, corvanel, dir, count);
    Fd base = connectWithin(kSourcePort);
    const std::string login = "SOURCE src-pw M0\r\nSource-Agent: NTRIP bench\r\n\r\n";
    writeAll(base.get(), login.data(), login.size());
    char reply[12];
    readExact(base.get(), reply, sizeof reply);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long manyKiB = rssKiB(many.child->pid());
    std::printf("| Mountpoints | caster RSS (KiB) | per further mountpoint (KiB) |\n|---|---|---|\n"
                "| 10 | %ld | |\n| %d | %ld | %.2f |\n\n",
                fewKiB, count, manyKiB, static_cast<double>(manyKiB - fewKiB) / (count - 10));

    const std::string get = "GET / HTTP/1.1\r\nHost: bench\r\n\r\n";
    std::vector<double> fetches;
    std::size_t pageBytes = 0;
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      Fd page = connectWithin(kStatusPort);
      writeAll(page.get(), get.data(), get.size());
      pageBytes = readToClose(page.get());
      fetches.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(fetches.begin(), fetches.end());
    const std::vector<double> quiet = loginTimes(logins, [] { return true; });
    std::atomic<bool> stop{false};
    std::atomic<int> fetched{0};
    std::thread fetcher([&] {
      while (!stop) {
        Fd page = connectWithin(kStatusPort);
        writeAll(page.get(), get.data(), get.size());
        readToClose(page.get());
        ++fetched;
      }
    });
    const std::vector<double> busy = loginTimes(logins, [&] { return fetched >= 20; });
    stop = true;
    fetcher.join();
    std::printf("Status page: %zu bytes, a fetch takes %.1f ms (median of 5)\n\n", pageBytes,
                at(fetches, 0.5));
    std::printf("| Rover logins | page | p50 (ms) | p99 (ms) | max (ms) |\n|---|---|---|---|---|\n");
    std::printf("| %zu | left alone | %.2f | %.2f | %.2f |\n", quiet.size(), at(quiet, 0.5),
                at(quiet, 0.99), quiet.back());
    std::printf("| %zu | fetched in a loop (%d fetches) | %.2f | %.2f | %.2f |\n", busy.size(),
                fetched.load(), at(busy, 0.5), at(busy, 0.99), busy.back());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "mountpoints_bench: %s (the casters' logs are in %s)\n", error.what(),
                 dir);
    return 1;
  }
  std::filesystem::remove_all(dir);
  return 0;
}
