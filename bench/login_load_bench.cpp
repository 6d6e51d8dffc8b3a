// What testing clients-file passwords costs the rover that is streaming:
// the caster core in-process, a source sending a stamped 100-byte message
// every 5 ms, one logged-in rover timing each message, first alone and
// then while 50 connections have wrong passwords tested against a yescrypt
// account (default cost, as mkpasswd makes it). The hashing runs on the
// worker thread; the rover's latency should not move.
//
//   login_load_bench [--seconds N]
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caster/accounts/accounts_platform.h"
#include "caster/caster.h"
#include "net/net.h"

namespace {

using corvanel::Clock;
using namespace std::chrono_literals;

// mkpasswd -m yescrypt, "tractor-pw"
const std::string kTractorHash =
    "$y$j9T$Vc4OQpxx3vyCpuBRjjXMV0$s.HroD0gbNvLKk1lD/6g2LqIWURLCHDL4NEPwQknFg6";
// tractor:wrong, rover:rover-pw
const std::string kWrongLogin =
    "GET /MOUNT HTTP/1.0\r\nAuthorization: Basic dHJhY3Rvcjp3cm9uZw==\r\n\r\n";
const std::string kRoverLogin =
    "GET /MOUNT HTTP/1.0\r\nAuthorization: Basic cm92ZXI6cm92ZXItcHc=\r\n\r\n";
constexpr std::size_t kMessageSize = 100;
constexpr auto kInterval = 5ms;
constexpr int kLogins = 50;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "login_load_bench: %s\n", what);
  std::exit(1);
}

std::string receiveExactly(corvanel::SocketHandle handle, std::size_t size) {
  std::string got;
  char buffer[4096];
  while (got.size() < size) {
    corvanel::WaitEntry entry{handle, corvanel::kWantRead, 0};
    if (corvanel::waitSockets(&entry, 1, 5000ms) <= 0) fail("the rover got nothing for 5 s");
    long n = corvanel::receiveSome(handle, buffer, std::min(sizeof buffer, size - got.size()));
    if (n <= 0 && n != corvanel::kWouldBlock) fail("the rover's connection ended");
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

void sendWhole(corvanel::SocketHandle handle, const std::string& bytes) {
  if (corvanel::sendAll(handle, bytes.data(), bytes.size(), Clock::now() + 5s) !=
      corvanel::SendResult::sent)
    fail("a send failed");
}

struct Figures {
  double p50, p99, max;
  std::size_t count;
};

Figures summarize(std::vector<double> us) {
  if (us.empty()) fail("no messages were timed");
  std::sort(us.begin(), us.end());
  auto at = [&us](double q) {
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))];
  };
  return {at(0.5), at(0.99), us.back(), us.size()};
}

// Sends stamped messages for the given time while the rover times them.
std::vector<double> stream(corvanel::SocketHandle source, corvanel::SocketHandle rover,
                           std::chrono::seconds length) {
  std::vector<double> latencies;
  const auto total = length / kInterval;
  std::thread sender([&] {
    auto next = Clock::now();
    for (auto i = total; i > 0; --i) {
      std::string message(kMessageSize, 'm');
      auto stamp = Clock::now().time_since_epoch().count();
      std::memcpy(message.data(), &stamp, sizeof stamp);
      sendWhole(source, message);
      next += kInterval;
      std::this_thread::sleep_until(next);
    }
  });
  for (auto received = total; received > 0; --received) {
    std::string message = receiveExactly(rover, kMessageSize);
    auto now = Clock::now().time_since_epoch().count();
    decltype(now) stamp;
    std::memcpy(&stamp, message.data(), sizeof stamp);
    latencies.push_back(static_cast<double>(now - stamp) / 1000.0);
  }
  sender.join();
  return latencies;
}

void print(const char* what, const Figures& f) {
  std::printf("| %s | %zu | %.0f | %.0f | %.0f |\n", what, f.count, f.p50, f.p99, f.max);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0) seconds = std::atoi(argv[2]);
  if (corvanel::startSockets() != 0) fail("no sockets");

  // One hash, as the worker makes it for each test.
  std::vector<double> hashMs;
  for (int i = 0; i < 10; ++i) {
    auto began = Clock::now();
    corvanel::passwordMatchesHash("wrong", kTractorHash);
    hashMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
  }
  std::sort(hashMs.begin(), hashMs.end());

  char path[] = "/tmp/corvanel-bench-accounts-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd == -1) fail("no temporary file");
  ::close(fd);
  std::ofstream(path) << "tractor:" << kTractorHash << "\n";

  corvanel::CasterSettings settings;
  settings.sourcePort = 0;
  settings.clientPort = 0;
  settings.sourcePassword = "src-pw";
  settings.clientUser = "rover";
  settings.clientPassword = "rover-pw";
  settings.clientsFile = path;
  // Every login held at once, and failures not rationed: the hashing is
  // the only limit on how fast they are tested.
  settings.maxLoginsPerSide = 2 * kLogins;
  settings.failedTestsPerSecond = 1000000;
  // The console: written by the loop's thread, read once it has ended.
  std::stringbuf log;
  std::ostream out(&log);
  std::atomic<bool> stop{false};
  corvanel::Caster caster(settings, out);
  if (caster.open()) fail("the caster did not start");
  std::thread loop([&] { caster.serve(&stop); });

  auto source = corvanel::connectTcp("127.0.0.1", caster.sourcePort());
  sendWhole(source, "SOURCE src-pw MOUNT\r\n\r\n");
  receiveExactly(source, 12);
  auto rover = corvanel::connectTcp("127.0.0.1", caster.clientPort());
  sendWhole(rover, kRoverLogin);
  receiveExactly(rover, 12);

  Figures alone = summarize(stream(source, rover, std::chrono::seconds(seconds)));

  // 50 connections, each with as many wrong logins pipelined as its
  // request buffer holds: more than the run can test.
  std::vector<corvanel::SocketHandle> guessers;
  std::string pipelined;
  while (pipelined.size() + kWrongLogin.size() <= 2048) pipelined += kWrongLogin;
  for (int i = 0; i < kLogins; ++i) {
    guessers.push_back(corvanel::connectTcp("127.0.0.1", caster.clientPort()));
    sendWhole(guessers.back(), pipelined);
  }
  auto began = Clock::now();
  Figures loaded = summarize(stream(source, rover, std::chrono::seconds(seconds)));
  double took = std::chrono::duration<double>(Clock::now() - began).count();

  stop = true;
  loop.join();
  for (auto handle : guessers) corvanel::closeSocket(handle);
  corvanel::closeSocket(rover);
  corvanel::closeSocket(source);
  ::unlink(path);
  const std::string text = log.str();
  std::size_t tested = 0;
  for (auto at = text.find("login failed"); at != std::string::npos;
       at = text.find("login failed", at + 1))
    ++tested;

  std::printf("yescrypt hash (default cost): median %.1f ms, max %.1f ms\n",
              hashMs[hashMs.size() / 2], hashMs.back());
  std::printf("Rover latency, a %zu-byte message every %lld ms for %d s each:\n\n",
              kMessageSize, static_cast<long long>(kInterval.count()), seconds);
  std::printf("| rover | messages | p50 µs | p99 µs | max µs |\n|---|---|---|---|---|\n");
  print("alone", alone);
  print("while 50 logins are tested", loaded);
  std::printf("\nLogins tested meanwhile: %zu (%.1f a second)\n", tested,
              static_cast<double>(tested) / took);
  return 0;
}
