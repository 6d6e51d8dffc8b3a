// Fan-out: one source to many rovers. Corvanel's core runs in this process
// on ports of its own (with maxClients set, which its command line does not
// take everywhere yet), and RTKLIB's plain TCP fan-out
// (str2str -in tcp://... -out tcpsvr://:PORT) runs beside it for up to 32
// rovers, the most its tcpsvr takes. Each rover is read by one thread of
// this benchmark; every message carries its number and the time it was
// written, so each rover's latency and losses are its own.
//
// A message's latency ends when the relay's send put it in the rover's
// socket: the kernel's receive time of its bytes (SO_TIMESTAMPNS; on
// loopback, stamped in the sender's send call). The time this benchmark's
// one reader thread got round to reading it is shown beside it ("read
// p99"): reading a thousand sockets one after another on the same two cores
// adds the reader's own time to every later rover's figure, which is not the
// relay's. Over TLS a message is only whole once decrypted, so there the
// read time is the latency.
//
//   fanout_bench [--rovers 1,10,32,100,1000] [--seconds S] [--no-full-speed]
//                [--no-str2str] [--stuck] [--record] [--tls] [--mountpoints M]
//
// --no-full-speed runs only the real rate (10 messages of 500 bytes a
// second), not also as fast as the relay takes them.
// --stuck repeats each Corvanel run with one more rover that logs in and
// never reads: the others' figures should not move.
// --tls runs the rovers over TLS instead, three ways: Corvanel's plain port
// (for reference), its TLS port, and stunnel in front of its plain port
// (what operators do without TLS ports). The CPU is then Corvanel's and,
// with stunnel, stunnel's as well. The certificate is made by the openssl
// program for the run.
// --record repeats each run with the stream recorded, once to files and
// once to a disk that stalls for the whole run (a named pipe nobody reads in
// place of the hour's file): the rovers' figures should not move either.
// --mountpoints repeats each plain run with M declared mountpoints, each
// with its own base sending the same load, the rovers shared out among
// them: per-rover latency and CPU per GiB should be those of one
// mountpoint.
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
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caster/caster.h"
#include "caster/recording/record_names.h"
#include "child_process.h"
#include "failure.h"
#include "footprint.h"
#include "loopback.h"
#include "rover_readers.h"

namespace corvanel::bench {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

struct Result {
  double p50 = 0, p99 = 0, max = 0;
  double lastRoverP99 = 0;  // over messages, of the last rover's latency
  double readP99 = 0;       // as above, to this benchmark's read
  std::uint64_t lost = 0;
  int roversDropped = 0;
  double cpuPerGiB = 0;
  double rssPerRoverKiB = 0;
  double mibPerSecond = 0;  // delivered, over all rovers
};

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
  result.lastRoverP99 = percentile(readers.lastRoverUs(), 0.99);
  result.readP99 = percentile(readers.readLatenciesUs(), 0.99);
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

enum class Recording { off, toFiles, stalled };

// The hour files the run may write, as named pipes: opening one for writing
// waits for a reader, which comes only when the run ends.
std::vector<std::string> stallRecording(const std::string& folder) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::vector<std::string> pipes;
  for (std::int64_t hour : {hourOf(now), hourOf(now) + 1}) {
    const std::filesystem::path file = std::filesystem::path(folder) / hourFilePath("BENCH", hour);
    std::filesystem::create_directories(file.parent_path());
    if (::mkfifo(file.c_str(), 0600) != 0) fail("cannot make " + file.string());
    pipes.push_back(file.string());
  }
  return pipes;
}

// Every mountpoint's base has the password bench-source (bcrypt at cost 5:
// the logins are not what is measured).
constexpr const char* kSourceHash =
    "$2b$05$qntPiyQlcgY79CyLKDRyteYpuzWAoe2QK6sYYhd7gt5DFDsUIlI0a";

// How the rovers reach Corvanel.
enum class Transport { plain, tls, stunnel };

// The run's certificate, its key and a TLS client context that trusts it.
struct TlsSetup {
  std::string certificate, key;
  SSL_CTX* client = nullptr;
};

std::uint16_t freePort() {
  std::uint16_t port = 0;
  Fd probe = listenOnLoopback(0, &port);
  return port;
}

// A rover's TLS session on a connected socket, handshake done (blocking).
SSL* startClientSession(const TlsSetup& tls, int fd) {
  SSL* ssl = SSL_new(tls.client);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) fail("TLS handshake with the relay failed");
  return ssl;
}

void tlsWrite(SSL* ssl, const std::string& bytes) {
  if (SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) !=
      static_cast<int>(bytes.size()))
    fail("TLS write failed");
}

void tlsExpectReply(SSL* ssl) {
  char reply[12];
  int got = 0;
  while (got < 12) {
    int n = SSL_read(ssl, reply + got, 12 - got);
    if (n <= 0) fail("no reply over TLS");
    got += n;
  }
  if (std::memcmp(reply, "ICY 200 OK\r\n", sizeof reply) != 0) fail("no ICY 200 OK");
}

// With stuck, one more rover logs in first and never reads; the figures are
// the others'. stuckDropped says whether the caster let it go. With
// mountpoints above 1, a sources file in workDir declares them, each gets a
// base, and rover i goes to mountpoint i modulo their number. A recorded
// run writes in workDir/recordings.
Result runCorvanel(int rovers, const Load& load, bool stuck = false,
                   bool* stuckDropped = nullptr, Transport transport = Transport::plain,
                   const TlsSetup* tls = nullptr, const std::string& workDir = {},
                   int mountpoints = 1, Recording recording = Recording::off) {
  CasterSettings settings;
  std::vector<std::string> stalls;
  const std::string recordDir = workDir + "/recordings";
  if (recording != Recording::off) {
    std::filesystem::remove_all(recordDir);
    settings.recordDir = recordDir;
    if (recording == Recording::stalled) stalls = stallRecording(recordDir);
  }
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
  if (transport == Transport::tls) {
    settings.tlsClientPort = freePort();
    settings.tlsCertificate = tls->certificate;
    settings.tlsKey = tls->key;
  }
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
  ::pthread_setname_np(serving.native_handle(), "caster");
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
  std::optional<Child> stunnel;
  std::uint16_t roverPort = caster.clientPort();
  if (transport == Transport::tls) roverPort = settings.tlsClientPort;
  if (transport == Transport::stunnel) {
    roverPort = freePort();
    const std::string config = workDir + "/stunnel.conf";
    std::ofstream(config) << "foreground = yes\npid =\n[ntrip]\naccept = 127.0.0.1:"
                          << roverPort << "\nconnect = 127.0.0.1:" << caster.clientPort()
                          << "\ncert = " << tls->certificate << "\nkey = " << tls->key
                          << "\n";
    stunnel.emplace(std::vector<std::string>{"stunnel4", config},
                    std::vector<std::pair<std::string, std::string>>{},
                    workDir + "/stunnel.log");
  }
  std::vector<Fd> fds;
  std::vector<SSL*> sessions;
  for (int i = 0; i < rovers; ++i) {
    fds.push_back(connectTo(roverPort));
    const std::string login = loginTo(mountpointOf(i));
    if (transport == Transport::plain) {
      writeAll(fds.back().get(), login.data(), login.size());
      expectReply(fds.back().get());
      continue;
    }
    sessions.push_back(startClientSession(*tls, fds.back().get()));
    tlsWrite(sessions.back(), login);
    tlsExpectReply(sessions.back());
    ::fcntl(fds.back().get(), F_SETFL, ::fcntl(fds.back().get(), F_GETFL) | O_NONBLOCK);
  }
  double rssPerRover = static_cast<double>(rssKiB(::getpid()) - rssBefore) / rovers;
  Readers readers(fds, sessions);
  auto relayCpu = [&] {
    return threadCpuSeconds(serving) +
           (stunnel ? footprintOf(stunnel->pid()).cpuSeconds : 0.0);
  };
  double cpuBefore = relayCpu();
  auto began = BenchClock::now();
  sendMessages(sourceFds, load.count, load.interval, readers);
  double seconds = std::chrono::duration<double>(BenchClock::now() - began).count();
  double cpu = relayCpu() - cpuBefore;
  Result result = tally(readers, load.count, cpu, rssPerRover, seconds);
  // The stalled writer goes on, so the caster can end: its open returns once
  // a reader came, its write into the pipe fails, and the files it opens
  // after are plain ones.
  for (const std::string& pipe : stalls) {
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ::unlink(pipe.c_str());
    if (reader != -1) ::close(reader);
  }
  for (SSL* ssl : sessions) SSL_free(ssl);
  stop = true;
  serving.join();
  if (recording != Recording::off) std::filesystem::remove_all(recordDir);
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
  std::printf("| %s | %s | %s | %.0f | %.0f | %.0f | %.0f | %.0f | %llu | %d | %.1f | %.2f | %.1f |\n",
              relay, load, rovers.c_str(), r.p50, r.p99, r.max, r.lastRoverP99, r.readP99,
              static_cast<unsigned long long>(r.lost), r.roversDropped, r.mibPerSecond,
              r.cpuPerGiB, r.rssPerRoverKiB);
  std::fflush(stdout);
}

// The run's certificate and key, made by the openssl program.
TlsSetup makeTls(const std::string& workDir) {
  TlsSetup tls;
  tls.certificate = workDir + "/cert.pem";
  tls.key = workDir + "/key.pem";
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -keyout " + tls.key + " -out " + tls.certificate +
      " 2>/dev/null && chmod 600 " + tls.key;
  if (std::system(command.c_str()) != 0) fail("openssl cannot make a certificate");
  tls.client = SSL_CTX_new(TLS_client_method());
  if (!tls.client || SSL_CTX_load_verify_locations(tls.client, tls.certificate.c_str(),
                                                   nullptr) != 1)
    fail("the TLS client cannot trust the run's certificate");
  SSL_CTX_set_verify(tls.client, SSL_VERIFY_PEER, nullptr);
  return tls;
}

int runTls(const std::vector<int>& roverCounts, int seconds, bool withFullSpeed,
           const std::string& workDir) {
  TlsSetup tls = makeTls(workDir);
  std::printf("Corvanel TLS benchmark: %u cores online\n\n",
              static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN)));
  std::printf(
      "| Relay | Source | Rovers | p50 (µs) | p99 (µs) | max (µs) | last rover p99 (µs) | "
      "read p99 (µs) | Lost | Dropped | Delivered (MiB/s) | CPU s/GiB | RSS/rover (KiB) |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  const Load realRate{static_cast<std::uint64_t>(seconds) * 10,
                      std::chrono::microseconds(100000)};
  const struct {
    Transport transport;
    const char* name;
  } ways[] = {{Transport::plain, "Corvanel, plain"},
              {Transport::tls, "Corvanel, TLS port"},
              {Transport::stunnel, "stunnel + Corvanel plain"}};
  for (int rovers : roverCounts) {
    const std::uint64_t perRover =
        std::max<std::uint64_t>((2u << 20) / kMessageBytes,
                                (64u << 20) / kMessageBytes / static_cast<unsigned>(rovers));
    const Load fullSpeed{perRover, std::chrono::microseconds(0)};
    std::vector<const Load*> loads{&realRate};
    if (withFullSpeed) loads.push_back(&fullSpeed);
    for (const Load* load : loads) {
      for (const auto& way : ways) {
        printRow(way.name, load == &realRate ? "10 msg/s" : "full speed",
                 std::to_string(rovers),
                 runCorvanel(rovers, *load, false, nullptr, way.transport, &tls, workDir));
      }
    }
  }
  std::printf(
      "\nLatency: source write to the rover's read of the whole 500-byte message, over "
      "all rovers.\nCPU: Corvanel's serving thread (with stunnel: and stunnel's process) "
      "per GiB delivered over all rovers; the rovers' own decryption is not counted.\n");
  SSL_CTX_free(tls.client);
  std::remove(tls.certificate.c_str());
  std::remove(tls.key.c_str());
  std::remove((workDir + "/stunnel.conf").c_str());
  std::remove((workDir + "/stunnel.log").c_str());
  return 0;
}

int run(const std::vector<int>& roverCounts, int seconds, bool withFullSpeed, bool withStr2str,
        bool withStuck, bool withRecording, int mountpoints, const std::string& workDir) {
  raiseDescriptorLimit();
  std::printf("Corvanel fan-out benchmark: %u cores online\n\n",
              static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN)));
  std::printf(
      "| Relay | Source | Rovers | p50 (µs) | p99 (µs) | max (µs) | last rover p99 (µs) | "
      "read p99 (µs) | Lost | Dropped | Delivered (MiB/s) | CPU s/GiB | RSS/rover (KiB) |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  const Load realRate{static_cast<std::uint64_t>(seconds) * 10,
                      std::chrono::microseconds(100000)};
  for (int rovers : roverCounts) {
    // Full speed: about 64 MiB delivered in all, at least 2 MiB a rover.
    const std::uint64_t perRover =
        std::max<std::uint64_t>((2u << 20) / kMessageBytes,
                                (64u << 20) / kMessageBytes / static_cast<unsigned>(rovers));
    const Load fullSpeed{perRover, std::chrono::microseconds(0)};
    const std::string count = std::to_string(rovers);
    std::vector<const Load*> loads{&realRate};
    if (withFullSpeed) loads.push_back(&fullSpeed);
    auto rateOf = [&](const Load* load) { return load == &realRate ? "10 msg/s" : "full speed"; };
    for (const Load* load : loads) printRow("Corvanel", rateOf(load), count, runCorvanel(rovers, *load));
    if (mountpoints > 1 && rovers >= mountpoints) {
      // The same rovers and the same bytes a rover, each base sending the
      // whole load to its share of them.
      const std::string split = count + " on " + std::to_string(mountpoints) + " mountpoints";
      for (const Load* load : loads)
        printRow("Corvanel", load == &realRate ? "10 msg/s each" : "full speed", split,
                 runCorvanel(rovers, *load, false, nullptr, Transport::plain, nullptr, workDir,
                             mountpoints));
    }
    if (withStuck) {
      for (const Load* load : loads) {
        bool dropped = false;
        Result result = runCorvanel(rovers, *load, true, &dropped);
        printRow("Corvanel", load == &realRate ? "10 msg/s" : "full speed",
                 count + (dropped ? " + 1 stuck (dropped)" : " + 1 stuck (kept)"), result);
      }
    }
    if (withRecording) {
      for (const Load* load : loads) {
        const char* rate = load == &realRate ? "10 msg/s" : "full speed";
        printRow("Corvanel", rate, count + ", recorded",
                 runCorvanel(rovers, *load, false, nullptr, Transport::plain, nullptr,
                             workDir, 1, Recording::toFiles));
        printRow("Corvanel", rate, count + ", recorded, disk stalled",
                 runCorvanel(rovers, *load, false, nullptr, Transport::plain, nullptr,
                             workDir, 1, Recording::stalled));
      }
    }
    if (withStr2str && rovers <= 32) {
      for (const Load* load : loads)
        printRow("str2str tcpsvr", rateOf(load), count, runStr2str(rovers, *load, workDir));
    }
  }
  std::printf(
      "\nLatency: source write to the kernel's receipt of the whole 500-byte message at "
      "the rover, over all rovers; last rover p99: of each message's latest rover; read "
      "p99: to this benchmark's read instead.\nLost: messages a rover never got (dropped rovers' included). "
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
  bool withRecording = false;
  int mountpoints = 1;
  bool withTls = false;
  bool withFullSpeed = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--rovers" && i + 1 < argc) {
      rovers.clear();
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');)
        rovers.push_back(std::max(1, std::atoi(item.c_str())));
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--no-full-speed") {
      withFullSpeed = false;
    } else if (arg == "--no-str2str") {
      withStr2str = false;
    } else if (arg == "--stuck") {
      withStuck = true;
    } else if (arg == "--record") {
      withRecording = true;
    } else if (arg == "--tls") {
      withTls = true;
    } else if (arg == "--mountpoints" && i + 1 < argc) {
      mountpoints = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: fanout_bench [--rovers 1,10,32,100,1000] [--seconds S] "
                   "[--no-full-speed] [--no-str2str] [--stuck] [--record] [--tls] "
                   "[--mountpoints M]\n");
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
    // A stalled recording's last write goes to a pipe nobody reads.
    std::signal(SIGPIPE, SIG_IGN);
    int status = withTls ? runTls(rovers, seconds, withFullSpeed, workDir)
                         : run(rovers, seconds, withFullSpeed, withStr2str, withStuck,
                               withRecording, mountpoints, workDir);
    std::remove((std::string(workDir) + "/str2str.log").c_str());
    ::rmdir(workDir);
    return status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fanout_bench: %s (logs in %s)\n", error.what(), workDir);
    return 1;
  }
}
