// Fan-out: one source to many rovers. Corvanel's core runs in this process
// on ports of its own (with maxClients set, which its command line does not
// take everywhere yet), and RTKLIB's plain TCP fan-out
// (str2str -in tcp://... -out tcpsvr://:PORT) runs beside it for up to 32
// rovers, the most its tcpsvr takes. Each rover is read by one thread of
// this benchmark; every message carries its number and the time it was
// written, so each rover's latency and losses are its own.
//
//   fanout_bench [--rovers 1,10,32,100,1000] [--seconds S] [--no-str2str]
//                [--stuck] [--mountpoints M]
//
// --stuck repeats each Corvanel run with one more rover that logs in and
// never reads: the others' figures should not move. --mountpoints repeats
// it with M declared mountpoints, each with its own base sending the same
// load, the rovers shared out among them: per-rover latency and CPU per GiB
// should be those of one mountpoint.
//
// Linux only (epoll, /proc).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caster/caster.h"
#include "child_process.h"
#include "failure.h"
#include "footprint.h"
#include "loopback.h"

namespace corvanel::bench {
namespace {

using BenchClock = std::chrono::steady_clock;
constexpr std::size_t kMessageBytes = 500;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             BenchClock::now().time_since_epoch())
      .count();
}

// Message n: a marker, its number, its write time, then filler. str2str
// drops bytes, not messages, when a rover falls behind: a rover finds the
// next message by its marker.
constexpr char kMarker[8] = {'\xA5', 'F', 'A', 'N', 'O', 'U', 'T', '\x5A'};
void stamp(char* message, std::uint64_t n) {
  std::int64_t at = nowNs();
  std::memcpy(message, kMarker, sizeof kMarker);
  std::memcpy(message + 8, &n, sizeof n);
  std::memcpy(message + 16, &at, sizeof at);
}

struct RoverTally {
  std::string partial;
  std::uint64_t nextExpected = 0;
  std::uint64_t received = 0;
  std::uint64_t skipped = 0;  // numbers that never came
  bool closed = false;
};

// Reads every rover until told to stop, recording each message's latency.
class Readers {
 public:
  explicit Readers(std::vector<Fd>& rovers) : rovers_(rovers), tallies_(rovers.size()) {
    epoll_ = ::epoll_create1(0);
    for (std::size_t i = 0; i < rovers.size(); ++i) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = i;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, rovers[i].get(), &event);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Readers() {
    stop();
    ::close(epoll_);
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Waits until every open rover has message last, or the limit passes.
  void waitFor(std::uint64_t count, std::chrono::seconds limit) {
    auto deadline = BenchClock::now() + limit;
    while (BenchClock::now() < deadline) {
      bool all = true;
      for (const RoverTally& t : tallies_)
        if (!t.closed && t.nextExpected < count) all = false;
      if (all) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const std::vector<RoverTally>& tallies() const { return tallies_; }
  std::vector<double>& latenciesUs() { return latencies_; }

 private:
  void run() {
    std::vector<epoll_event> events(256);
    std::vector<char> buffer(1 << 16);
    while (!stop_) {
      int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 50);
      for (int e = 0; e < n; ++e) {
        std::size_t i = events[static_cast<std::size_t>(e)].data.u64;
        RoverTally& tally = tallies_[i];
        long got = ::recv(rovers_[i].get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got <= 0) {
          if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            tally.closed = true;
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, rovers_[i].get(), nullptr);
          }
          continue;
        }
        std::int64_t at = nowNs();
        tally.partial.append(buffer.data(), static_cast<std::size_t>(got));
        std::size_t off = 0;
        const std::string& bytes = tally.partial;
        while (bytes.size() - off >= kMessageBytes) {
          if (std::memcmp(bytes.data() + off, kMarker, sizeof kMarker) != 0) {
            std::size_t next = bytes.find(std::string(kMarker, sizeof kMarker), off + 1);
            off = next == std::string::npos ? bytes.size() - (sizeof kMarker - 1) : next;
            continue;
          }
          std::uint64_t number;
          std::int64_t sent;
          std::memcpy(&number, bytes.data() + off + 8, sizeof number);
          std::memcpy(&sent, bytes.data() + off + 16, sizeof sent);
          if (number >= tally.nextExpected) {
            tally.skipped += number - tally.nextExpected;
            tally.nextExpected = number + 1;
            ++tally.received;
            latencies_.push_back(static_cast<double>(at - sent) / 1000.0);
          }
          off += kMessageBytes;
        }
        tally.partial.erase(0, off);
      }
    }
  }

  std::vector<Fd>& rovers_;
  std::vector<RoverTally> tallies_;
  std::vector<double> latencies_;
  int epoll_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Result {
  double p50 = 0, p99 = 0, max = 0;
  std::uint64_t lost = 0;
  int roversDropped = 0;
  double cpuPerGiB = 0;
  double rssPerRoverKiB = 0;
  double mibPerSecond = 0;  // delivered, over all rovers
};

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at];
}

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Sends count messages from each source, one every interval (zero: as fast
// as the relay takes them), then waits for the rovers to have them.
void sendMessages(const std::vector<int>& sources, std::uint64_t count,
                  std::chrono::microseconds interval, Readers& readers) {
  std::string message(kMessageBytes, '\0');
  auto next = BenchClock::now();
  for (std::uint64_t n = 0; n < count; ++n) {
    if (interval.count() > 0) {
      next += interval;
      std::this_thread::sleep_until(next);
    }
    for (int source : sources) {
      stamp(message.data(), n);
      writeAll(source, message.data(), message.size());
    }
  }
  readers.waitFor(count, std::chrono::seconds(30));
}

Result tally(Readers& readers, std::uint64_t count, double cpuSeconds,
             double rssPerRoverKiB, double seconds) {
  readers.stop();
  Result result;
  std::uint64_t delivered = 0;
  for (const RoverTally& t : readers.tallies()) {
    delivered += t.received * kMessageBytes;
    if (t.closed) ++result.roversDropped;
    result.lost += count - std::min(count, t.received);
  }
  std::vector<double>& latencies = readers.latenciesUs();
  result.p50 = percentile(latencies, 0.50);
  result.p99 = percentile(latencies, 0.99);
  result.max = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  result.cpuPerGiB = delivered ? cpuSeconds / (static_cast<double>(delivered) / kGiB) : 0;
  result.rssPerRoverKiB = rssPerRoverKiB;
  result.mibPerSecond = static_cast<double>(delivered) / (1 << 20) / seconds;
  return result;
}

double threadCpuSeconds(std::thread& thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0;
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Fd connectTo(std::uint16_t port) {
  for (int tries = 0; tries < 200; ++tries) {
    if (std::optional<Fd> fd = tryConnect(port)) return std::move(*fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fail("cannot connect to port " + std::to_string(port));
}

void expectReply(int fd) {
  char reply[12];
  readExact(fd, reply, sizeof reply);
  if (std::memcmp(reply, "ICY 200 OK\r\n", sizeof reply) != 0) fail("no ICY 200 OK");
}

// What the run measures: real rate (10 messages of 500 bytes a second) or
// full speed.
struct Load {
  std::uint64_t count;
  std::chrono::microseconds interval;
};

// True when the caster has closed fd: reads what it holds until the end or
// until nothing more is there.
bool closedByPeer(int fd) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    long got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0) return errno != EAGAIN && errno != EINTR;
  }
}

// Every mountpoint's base has the password bench-source (bcrypt at cost 5:
// the logins are not what is measured).
constexpr const char* kSourceHash =
    "$2b$05$qntPiyQlcgY79CyLKDRyteYpuzWAoe2QK6sYYhd7gt5DFDsUIlI0a";

// With stuck, one more rover logs in first and never reads; the figures are
// the others'. stuckDropped says whether the caster let it go. With
// mountpoints above 1, a sources file in workDir declares them, each gets a
// base, and rover i goes to mountpoint i modulo their number.
Result runCorvanel(int rovers, const Load& load, bool stuck = false,
                   bool* stuckDropped = nullptr, int mountpoints = 1,
                   const std::string& workDir = std::string()) {
  CasterSettings settings;
  const std::string sourcesPath = workDir + "/sources";
  if (mountpoints > 1) {
    std::ofstream sources(sourcesPath);
    for (int m = 0; m < mountpoints; ++m) sources << "M" << m << ":" << kSourceHash << "\n";
    sources.close();
    ::chmod(sourcesPath.c_str(), 0600);
    settings.sourcesFile = sourcesPath;
  }
  settings.sourcePort = 0;
  settings.clientPort = 0;
  settings.maxClients = static_cast<std::size_t>(rovers + (stuck ? 1 : 0));
  settings.maxLoginsPerSide = 64;
  settings.sourcePassword = "bench-source";
  settings.clientUser = "bench";
  settings.clientPassword = "bench-rover";
  std::ofstream log("/dev/null");
  Caster caster(settings, log);
  if (caster.open()) fail("corvanel core cannot listen");
  std::atomic<bool> stop{false};
  std::thread serving([&] { caster.serve(&stop); });
  long rssBefore = rssKiB(::getpid());

  auto mountpointOf = [mountpoints](int index) {
    return mountpoints > 1 ? "M" + std::to_string(index % mountpoints) : std::string("BENCH");
  };
  std::vector<Fd> sources;
  std::vector<int> sourceFds;
  for (int m = 0; m < mountpoints; ++m) {
    sources.push_back(connectTo(caster.sourcePort()));
    const std::string sourceLogin = "SOURCE bench-source " + mountpointOf(m) +
                                    "\r\nSource-Agent: NTRIP bench\r\n\r\n";
    writeAll(sources.back().get(), sourceLogin.data(), sourceLogin.size());
    expectReply(sources.back().get());
    sourceFds.push_back(sources.back().get());
  }
  // "bench:bench-rover"
  auto loginTo = [](const std::string& mountpoint) {
    return "GET /" + mountpoint + " HTTP/1.0\r\nUser-Agent: NTRIP bench\r\n"
           "Authorization: Basic YmVuY2g6YmVuY2gtcm92ZXI=\r\n\r\n";
  };
  const std::string roverLogin = loginTo(mountpointOf(0));
  std::optional<Fd> stuckRover;
  if (stuck) {
    stuckRover = connectTo(caster.clientPort());
    // A small window, so the caster's own bounds are met within the run
    // rather than after loopback's megabytes of kernel buffers.
    int small = 4096;
    ::setsockopt(stuckRover->get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    writeAll(stuckRover->get(), roverLogin.data(), roverLogin.size());
    expectReply(stuckRover->get());
  }
  std::vector<Fd> fds;
  for (int i = 0; i < rovers; ++i) {
    fds.push_back(connectTo(caster.clientPort()));
    const std::string login = loginTo(mountpointOf(i));
    writeAll(fds.back().get(), login.data(), login.size());
    expectReply(fds.back().get());
  }
  double rssPerRover = static_cast<double>(rssKiB(::getpid()) - rssBefore) / rovers;
  Readers readers(fds);
  double cpuBefore = threadCpuSeconds(serving);
  auto began = BenchClock::now();
  sendMessages(sourceFds, load.count, load.interval, readers);
  double seconds = std::chrono::duration<double>(BenchClock::now() - began).count();
  double cpu = threadCpuSeconds(serving) - cpuBefore;
  Result result = tally(readers, load.count, cpu, rssPerRover, seconds);
  stop = true;
  serving.join();
  if (mountpoints > 1) std::remove(sourcesPath.c_str());
  if (stuckDropped && stuckRover) *stuckDropped = closedByPeer(stuckRover->get());
  return result;
}

Result runStr2str(int rovers, const Load& load, const std::string& workDir) {
  std::uint16_t inPort = 0, outPort = 0;
  Fd inListener = listenOnLoopback(0, &inPort);
  {
    Fd probe = listenOnLoopback(0, &outPort);
  }
  Child str2str({"str2str", "-in", "tcpcli://127.0.0.1:" + std::to_string(inPort),
                 "-out", "tcpsvr://:" + std::to_string(outPort)},
                {}, workDir + "/str2str.log");
  Fd source = acceptWithin(inListener.get(), std::chrono::seconds(10));
  long rssBefore = rssKiB(str2str.pid());
  std::vector<Fd> fds;
  for (int i = 0; i < rovers; ++i) fds.push_back(connectTo(outPort));
  // tcpsvr takes its clients in its own thread's turn.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double rssPerRover = static_cast<double>(rssKiB(str2str.pid()) - rssBefore) / rovers;
  Readers readers(fds);
  double cpuBefore = footprintOf(str2str.pid()).cpuSeconds;
  auto began = BenchClock::now();
  sendMessages({source.get()}, load.count, load.interval, readers);
  double seconds = std::chrono::duration<double>(BenchClock::now() - began).count();
  double cpu = footprintOf(str2str.pid()).cpuSeconds - cpuBefore;
  return tally(readers, load.count, cpu, rssPerRover, seconds);
}

void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void printRow(const char* relay, const char* load, const std::string& rovers,
              const Result& r) {
  std::printf("| %s | %s | %s | %.0f | %.0f | %.0f | %llu | %d | %.1f | %.2f | %.1f |\n",
              relay, load, rovers.c_str(), r.p50, r.p99, r.max,
              static_cast<unsigned long long>(r.lost), r.roversDropped, r.mibPerSecond,
              r.cpuPerGiB, r.rssPerRoverKiB);
  std::fflush(stdout);
}

int run(const std::vector<int>& roverCounts, int seconds, bool withStr2str, bool withStuck,
        int mountpoints, const std::string& workDir) {
  raiseDescriptorLimit();
  std::printf("Corvanel fan-out benchmark: %u cores online\n\n",
              static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN)));
  std::printf(
      "| Relay | Source | Rovers | p50 (µs) | p99 (µs) | max (µs) | Lost | Dropped | "
      "Delivered (MiB/s) | CPU s/GiB | RSS/rover (KiB) |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|\n");
  const Load realRate{static_cast<std::uint64_t>(seconds) * 10,
                      std::chrono::microseconds(100000)};
  for (int rovers : roverCounts) {
    // Full speed: about 64 MiB delivered in all, at least 2 MiB a rover.
    const std::uint64_t perRover =
        std::max<std::uint64_t>((2u << 20) / kMessageBytes,
                                (64u << 20) / kMessageBytes / static_cast<unsigned>(rovers));
    const Load fullSpeed{perRover, std::chrono::microseconds(0)};
    const std::string count = std::to_string(rovers);
    printRow("Corvanel", "10 msg/s", count, runCorvanel(rovers, realRate));
    printRow("Corvanel", "full speed", count, runCorvanel(rovers, fullSpeed));
    if (mountpoints > 1 && rovers >= mountpoints) {
      // The same rovers and the same bytes a rover, each base sending the
      // whole load to its share of them.
      const std::string split = count + " on " + std::to_string(mountpoints) + " mountpoints";
      printRow("Corvanel", "10 msg/s each", split,
               runCorvanel(rovers, realRate, false, nullptr, mountpoints, workDir));
      printRow("Corvanel", "full speed", split,
               runCorvanel(rovers, fullSpeed, false, nullptr, mountpoints, workDir));
    }
    if (withStuck) {
      for (const Load* load : {&realRate, &fullSpeed}) {
        bool dropped = false;
        Result result = runCorvanel(rovers, *load, true, &dropped);
        printRow("Corvanel", load == &realRate ? "10 msg/s" : "full speed",
                 count + (dropped ? " + 1 stuck (dropped)" : " + 1 stuck (kept)"), result);
      }
    }
    if (withStr2str && rovers <= 32) {
      printRow("str2str tcpsvr", "10 msg/s", count, runStr2str(rovers, realRate, workDir));
      printRow("str2str tcpsvr", "full speed", count, runStr2str(rovers, fullSpeed, workDir));
    }
  }
  std::printf(
      "\nLatency: source write to the rover's read of the whole 500-byte message, over "
      "all rovers.\nLost: messages a rover never got (dropped rovers' included). "
      "CPU: the relay's (Corvanel's serving thread, str2str's process) per GiB "
      "delivered over all rovers.\nRSS/rover: the relay's resident memory growth "
      "with the rovers connected, divided by their number.\n");
  return 0;
}

}  // namespace
}  // namespace corvanel::bench

int main(int argc, char** argv) {
  using namespace corvanel::bench;
  std::vector<int> rovers{1, 10, 32, 100, 1000};
  int seconds = 10;
  bool withStr2str = true;
  bool withStuck = false;
  int mountpoints = 1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--rovers" && i + 1 < argc) {
      rovers.clear();
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');)
        rovers.push_back(std::max(1, std::atoi(item.c_str())));
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--no-str2str") {
      withStr2str = false;
    } else if (arg == "--stuck") {
      withStuck = true;
    } else if (arg == "--mountpoints" && i + 1 < argc) {
      mountpoints = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: fanout_bench [--rovers 1,10,32,100,1000] [--seconds S] "
                   "[--no-str2str] [--stuck] [--mountpoints M]\n");
      return 2;
    }
  }
  corvanel::startSockets();
  char workDir[] = "/tmp/fanout_bench.XXXXXX";
  if (!::mkdtemp(workDir)) {
    std::perror("fanout_bench: mkdtemp");
    return 1;
  }
  try {
    int status = run(rovers, seconds, withStr2str, withStuck, mountpoints, workDir);
    std::remove((std::string(workDir) + "/str2str.log").c_str());
    ::rmdir(workDir);
    return status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fanout_bench: %s (logs in %s)\n", error.what(), workDir);
    return 1;
  }
}
