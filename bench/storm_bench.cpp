// A fleet reconnecting at once: rovers, each with an account of its own in
// the clients file and an address of its own (127.1.x.y), log in together to
// the caster core in-process, as after a caster restart (every password
// hashed), then again after they all lost their connections at once, as
// after a network outage (the caster still running). A rover whose
// connection is closed without an answer tries again after the retry
// interval (10 s by default, as str2str and most NTRIP clients wait).
// Prints the seconds until every rover streams, how many logins a second
// that was, and how many retries it took.
//
//   storm_bench [--rovers N] [--accounts N] [--hash sha512|yescrypt]
//               [--retry-seconds S]
//
// Linux only (source addresses across 127/8, libxcrypt). Building the
// accounts file hashes every password first; with yescrypt that alone
// takes about a minute for 1,000 accounts, so --accounts can be fewer (the
// rovers then share them).
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caster/caster.h"
#include "net/net.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a rover closed unanswered waits before it tries again.
std::chrono::milliseconds retryAfter = 10s;
constexpr auto kGiveUpAfter = 300s;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "storm_bench: %s\n", what);
  std::exit(1);
}

std::string base64(const std::string& text) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto byte = [&text](std::size_t at) -> unsigned {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < text.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string hashOf(const std::string& password, const char* prefix) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt)) fail("no salt");
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
  if (!hash || hash[0] == '*') fail("crypt failed");
  return hash;
}

struct Rover {
  std::string address;
  std::string login;
  int fd = -1;
  bool sent = false;
  bool streaming = false;
  std::string got;
  Clock::time_point nextTry;
};

void startConnection(Rover& rover, std::uint16_t port) {
  rover.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, rover.address.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(rover.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    fail("cannot bind a rover's address");
  ::connect(rover.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  rover.sent = false;
  rover.got.clear();
}

void giveUp(Rover& rover, Clock::time_point now, int& retries) {
  ::close(rover.fd);
  rover.fd = -1;
  rover.nextTry = now + retryAfter;
  ++retries;
}

// Every rover logs in; the seconds until all stream, and the retries.
std::pair<double, int> storm(std::vector<Rover>& rovers, std::uint16_t port) {
  const auto began = Clock::now();
  for (Rover& rover : rovers) {
    rover.streaming = false;
    rover.nextTry = began;
  }
  int retries = 0;
  std::size_t streaming = 0;
  std::vector<pollfd> waits;
  std::vector<Rover*> waiting;
  while (streaming < rovers.size()) {
    const auto now = Clock::now();
    if (now - began > kGiveUpAfter) fail("not every rover got in within 300 s");
    waits.clear();
    waiting.clear();
    for (Rover& rover : rovers) {
      if (rover.streaming) continue;
      if (rover.fd == -1 && now >= rover.nextTry) startConnection(rover, port);
      if (rover.fd == -1) continue;
      waits.push_back({rover.fd, static_cast<short>(rover.sent ? POLLIN : POLLOUT), 0});
      waiting.push_back(&rover);
    }
    ::poll(waits.data(), waits.size(), 20);
    for (std::size_t i = 0; i < waits.size(); ++i) {
      Rover& rover = *waiting[i];
      if (waits[i].revents == 0) continue;
      if (!rover.sent) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(rover.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0 ||
            ::send(rover.fd, rover.login.data(), rover.login.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(rover.login.size())) {
          giveUp(rover, now, retries);
          continue;
        }
        rover.sent = true;
        continue;
      }
      char buffer[256];
      ssize_t n = ::recv(rover.fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        giveUp(rover, now, retries);
        continue;
      }
      rover.got.append(buffer, static_cast<std::size_t>(n));
      if (rover.got.rfind("ICY 200 OK\r\n", 0) == 0) {
        rover.streaming = true;
        ++streaming;
      }
    }
  }
  return {std::chrono::duration<double>(Clock::now() - began).count(), retries};
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t roverCount = 1000;
  std::size_t accountCount = 0;
  std::string hashKind = "sha512";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--rovers") {
      roverCount = static_cast<std::size_t>(std::atoi(argv[i + 1]));
    } else if (arg == "--accounts") {
      accountCount = static_cast<std::size_t>(std::atoi(argv[i + 1]));
    } else if (arg == "--hash") {
      hashKind = argv[i + 1];
    } else if (arg == "--retry-seconds") {
      retryAfter = std::chrono::milliseconds(
          static_cast<long long>(std::atof(argv[i + 1]) * 1000));
    } else {
      fail("usage: storm_bench [--rovers N] [--accounts N] [--hash sha512|yescrypt] "
           "[--retry-seconds S]");
    }
  }
  if (accountCount == 0 || accountCount > roverCount) accountCount = roverCount;
  const char* prefix = hashKind == "yescrypt" ? "$y$" : hashKind == "sha512" ? "$6$" : nullptr;
  if (!prefix) fail("--hash takes sha512 or yescrypt");
  // The caster's sockets and the rovers' in one process.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  // The accounts, hashed on every core.
  std::vector<std::string> hashes(accountCount);
  const auto hashBegan = Clock::now();
  {
    std::vector<std::thread> hashers;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < cores; ++t)
      hashers.emplace_back([&, t] {
        for (std::size_t i = t; i < accountCount; i += cores)
          hashes[i] = hashOf("pw" + std::to_string(i), prefix);
      });
    for (std::thread& hasher : hashers) hasher.join();
  }
  const double hashSeconds = std::chrono::duration<double>(Clock::now() - hashBegan).count();
  char path[] = "/tmp/corvanel-storm-accounts-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd == -1) fail("no temporary file");
  ::close(fd);
  {
    std::ofstream file(path);
    for (std::size_t i = 0; i < accountCount; ++i)
      file << "device" << i << ":" << hashes[i] << "\n";
  }

  corvanel::CasterSettings settings;
  settings.sourcePort = 0;
  settings.clientPort = 0;
  settings.sourcePassword = "src-pw";
  settings.clientsFile = path;
  settings.maxClients = roverCount + 10;
  std::stringbuf log;
  std::ostream out(&log);
  std::atomic<bool> stop{false};
  corvanel::Caster caster(settings, out);
  if (caster.open()) fail("the caster did not start");
  std::thread loop([&] { caster.serve(&stop); });
  // Rovers are taken only while a source is there.
  corvanel::SocketHandle source = corvanel::connectTcp("127.0.0.1", caster.sourcePort());
  const std::string sourceLogin = "SOURCE src-pw MOUNT\r\n\r\n";
  if (corvanel::sendAll(source, sourceLogin.data(), sourceLogin.size(), Clock::now() + 5s) !=
      corvanel::SendResult::sent)
    fail("the source could not log in");
  char reply[12];
  for (std::size_t got = 0; got < sizeof reply;) {
    corvanel::WaitEntry entry{source, corvanel::kWantRead, 0};
    if (corvanel::waitSockets(&entry, 1, 5000ms) <= 0) fail("the source got no answer");
    long n = corvanel::receiveSome(source, reply + got, sizeof reply - got);
    if (n <= 0 && n != corvanel::kWouldBlock) fail("the source's connection ended");
    if (n > 0) got += static_cast<std::size_t>(n);
  }

  std::vector<Rover> rovers(roverCount);
  for (std::size_t i = 0; i < roverCount; ++i) {
    const std::size_t account = i % accountCount;
    rovers[i].address = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    rovers[i].login = "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP storm\r\nAuthorization: Basic " +
                      base64("device" + std::to_string(account) + ":pw" +
                             std::to_string(account)) +
                      "\r\n\r\n";
  }
  const auto [restart, restartRetries] = storm(rovers, caster.clientPort());
  // The outage: every connection lost at once, the caster still running.
  for (Rover& rover : rovers) {
    ::close(rover.fd);
    rover.fd = -1;
  }
  const auto [outage, outageRetries] = storm(rovers, caster.clientPort());
  stop = true;
  loop.join();
  corvanel::closeSocket(source);
  for (Rover& rover : rovers)
    if (rover.fd != -1) ::close(rover.fd);
  ::unlink(path);

  std::printf("%zu rovers on %zu %s accounts, each rover from an address of its own, "
              "retrying %.1f s after an unanswered close; %u cores\n"
              "(the accounts took %.1f s to hash on every core)\n\n",
              roverCount, accountCount, hashKind.c_str(),
              std::chrono::duration<double>(retryAfter).count(),
              std::max(1u, std::thread::hardware_concurrency()), hashSeconds);
  std::printf("| storm | seconds until all stream | logins a second | retries |\n"
              "|---|---|---|---|\n");
  std::printf("| after a caster restart | %.1f | %.0f | %d |\n", restart,
              static_cast<double>(roverCount) / restart, restartRetries);
  std::printf("| after a network outage | %.1f | %.0f | %d |\n", outage,
              static_cast<double>(roverCount) / outage, outageRetries);
  return 0;
}
