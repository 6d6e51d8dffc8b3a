// What an idle rover costs the caster: N rovers logged in on one
// mountpoint whose base sends one 500-byte message a second, plain and over
// TLS, each on a corvanel process of its own. The figure is the growth of
// that process's resident memory (VmRSS) from before the rovers came to
// when they have all read the last messages, divided by N. The rovers'
// own TLS sessions are this benchmark's and not counted.
//
//   idle_rovers_bench [--rovers N] [--corvanel PATH]
//
// Uses the fixed ports (1102/1103) under their lock, and 2102 for TLS; run
// it in a network namespace of its own:
//   unshare --net sh -c 'ip link set lo up && ./build/default/bench/idle_rovers_bench'
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

constexpr std::uint16_t kSourcePort = 1102;
constexpr std::uint16_t kClientPort = 1103;
constexpr std::uint16_t kTlsClientPort = 2102;
const std::string kSourceLogin = "SOURCE src-pw BENCH\r\nSource-Agent: NTRIP bench\r\n\r\n";
const std::string kRoverLogin =
    "GET /BENCH HTTP/1.0\r\nUser-Agent: NTRIP bench\r\n"
    "Authorization: Basic cm92ZXI6cm92ZXItcHc=\r\n\r\n";  // rover:rover-pw
constexpr std::size_t kReplyBytes = 12;                 // "ICY 200 OK\r\n"

long rssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  fail("no VmRSS for process " + std::to_string(pid));
}

Fd connectWithin(std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (std::optional<Fd> fd = tryConnect(port)) return std::move(*fd);
    if (std::chrono::steady_clock::now() > deadline)
      fail("nothing listens on port " + std::to_string(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

struct Rover {
  Fd fd;
  SSL* ssl = nullptr;
};

// Reads whatever every rover gets, so none falls behind, until stop.
void readAll(std::vector<Rover>& rovers, const std::atomic<bool>& stop,
             std::atomic<long long>& bytes) {
  const int poll = ::epoll_create1(0);
  for (std::size_t i = 0; i < rovers.size(); ++i) {
    ::fcntl(rovers[i].fd.get(), F_SETFL, O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = i;
    ::epoll_ctl(poll, EPOLL_CTL_ADD, rovers[i].fd.get(), &event);
  }
  std::vector<epoll_event> ready(256);
  char buffer[4096];
  while (!stop) {
    const int n = ::epoll_wait(poll, ready.data(), static_cast<int>(ready.size()), 100);
    for (int i = 0; i < n; ++i) {
      Rover& rover = rovers[ready[static_cast<std::size_t>(i)].data.u64];
      for (;;) {
        const long got = rover.ssl ? SSL_read(rover.ssl, buffer, sizeof buffer)
                                   : ::read(rover.fd.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        bytes += got;
      }
    }
  }
  ::close(poll);
}

struct Figures {
  long baseKiB = 0;
  long loggedInKiB = 0;  // once every rover has its login reply
  long withRoversKiB = 0;
};

Figures measure(const std::string& corvanel, const std::string& dir, int count, bool tls) {
  std::vector<std::string> command = {corvanel, "--max-clients", std::to_string(count + 10)};
  if (tls)
    for (const std::string& more :
         {std::string("--tls-client-port"), std::to_string(kTlsClientPort),
          std::string("--tls-certificate"), dir + "/cert.pem", std::string("--tls-key"),
          dir + "/key.pem"})
      command.push_back(more);
  Child caster(command,
               {{"CORVANEL_SOURCE_PASSWORD", "src-pw"},
                {"CORVANEL_CLIENT_USER", "rover"},
                {"CORVANEL_CLIENT_PASSWORD", "rover-pw"}},
               dir + (tls ? "/tls.log" : "/plain.log"));
  Fd base = connectWithin(kSourcePort);
  writeAll(base.get(), kSourceLogin.data(), kSourceLogin.size());
  char reply[kReplyBytes];
  readExact(base.get(), reply, sizeof reply);
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const std::string message(500, '\x55');
    while (!stop) {
      writeAll(base.get(), message.data(), message.size());
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Figures figures;
  figures.baseKiB = rssKiB(caster.pid());

  SSL_CTX* context = tls ? SSL_CTX_new(TLS_client_method()) : nullptr;
  if (context) SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
  std::vector<Rover> rovers(static_cast<std::size_t>(count));
  for (Rover& rover : rovers) {
    rover.fd = connectWithin(tls ? kTlsClientPort : kClientPort);
    if (tls) {
      rover.ssl = SSL_new(context);
      SSL_set_fd(rover.ssl, rover.fd.get());
      if (SSL_connect(rover.ssl) != 1) fail("TLS handshake failed");
      SSL_write(rover.ssl, kRoverLogin.data(), static_cast<int>(kRoverLogin.size()));
      char got[kReplyBytes];
      int have = 0;
      while (have < static_cast<int>(kReplyBytes)) {
        const int n = SSL_read(rover.ssl, got + have, static_cast<int>(kReplyBytes) - have);
        if (n <= 0) fail("no login reply over TLS");
        have += n;
      }
    } else {
      writeAll(rover.fd.get(), kRoverLogin.data(), kRoverLogin.size());
      readExact(rover.fd.get(), reply, sizeof reply);
    }
  }
  figures.loggedInKiB = rssKiB(caster.pid());
  std::atomic<bool> stopReading{false};
  std::atomic<long long> bytes{0};
  std::thread reader([&] { readAll(rovers, stopReading, bytes); });
  // A few messages to every rover, then idle between two.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  figures.withRoversKiB = rssKiB(caster.pid());
  stopReading = true;
  reader.join();
  stop = true;
  sender.join();
  if (bytes < 500LL * count) fail("the rovers got too little: " + std::to_string(bytes));
  for (Rover& rover : rovers)
    if (rover.ssl) SSL_free(rover.ssl);
  if (context) SSL_CTX_free(context);
  return figures;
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
  int count = 1000;
  const char* fromEnvironment = std::getenv("CORVANEL_BENCH_BINARY");
  std::string corvanel = fromEnvironment ? fromEnvironment : CORVANEL_BENCH_DEFAULT_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rovers" && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else if (arg == "--corvanel" && i + 1 < argc) {
      corvanel = argv[++i];
    } else {
      std::fprintf(stderr, "usage: idle_rovers_bench [--rovers N] [--corvanel PATH]\n");
      return 2;
    }
  }
  raiseDescriptorLimit();
  char dirTemplate[] = "/tmp/corvanel-idle-bench-XXXXXX";
  const char* dir = ::mkdtemp(dirTemplate);
  if (dir == nullptr) return 1;
  corvanel::FixedPortsLock lock(std::chrono::minutes(10));
  if (!lock.held()) {
    std::fprintf(stderr, "ports 1102/1103 stayed locked by another run\n");
    return 1;
  }
  try {
    const std::string folder(dir);
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=localhost -keyout " + folder + "/key.pem -out " + folder +
        "/cert.pem 2>/dev/null";
    if (std::system(make.c_str()) != 0) fail("openssl cannot make a certificate");
    ::chmod((folder + "/key.pem").c_str(), 0600);
    std::printf("| Rovers | Kind | caster RSS before (KiB) | rovers logged in (KiB) | "
                "rovers streamed to (KiB) | per idle rover (KiB) |\n"
                "|---|---|---|---|---|---|\n");
    for (bool tls : {false, true}) {
      const Figures f = measure(corvanel, folder, count, tls);
      std::printf("| %d | %s | %ld | %ld | %ld | %.1f |\n", count, tls ? "TLS" : "plain",
                  f.baseKiB, f.loggedInKiB, f.withRoversKiB,
                  static_cast<double>(f.withRoversKiB - f.baseKiB) / count);
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "idle_rovers_bench: %s (the casters' logs are in %s)\n", error.what(),
                 dir);
    return 1;
  }
  std::filesystem::remove_all(dir);
  return 0;
}
