// What a derived mountpoint costs. First the conversion alone: CPU per
// epoch of a four-constellation MSM7 stream (GPS, GLONASS, Galileo,
// BeiDou; 42 satellites, 108 signals) made into MSM4 and into 1004/1012, at
// 1 Hz and 10 Hz. Then the caster core in-process: the loop thread's CPU
// for a second of that stream at 10 Hz to 200 rovers on the source's
// mountpoint, against 100 there and 100 on a derived one.
//
//   derived_bench [--seconds N]
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caster/caster.h"
#include "net/net.h"
#include "protocol/gnss/conversion/rtcm_rewrite.h"
#include "protocol/gnss/synthetic_base.h"

namespace {

using corvanel::RewriteRules;
using corvanel::RtcmRewriter;
using namespace std::chrono_literals;

// mkpasswd -m yescrypt, "tractor-pw"
const std::string kTractorHash =
    "$y$j9T$Vc4OQpxx3vyCpuBRjjXMV0$s.HroD0gbNvLKk1lD/6g2LqIWURLCHDL4NEPwQknFg6";
constexpr int kRovers = 100;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "derived_bench: %s\n", what);
  std::exit(1);
}

double cpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The epochs as bytes: a 1005 every tenth.
std::vector<std::string> epochs(int count) {
  corvanel::testing::SyntheticBase base(true);
  std::vector<std::string> bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(base.epochBytes(i, i % 10 == 0));
  return bytes;
}

// Microseconds of CPU an epoch takes to rewrite, arriving every period.
double conversionMicroseconds(RewriteRules::Messages messages, std::chrono::milliseconds period,
                              const std::vector<std::string>& stream, std::size_t& outBytes) {
  RewriteRules rules;
  rules.messages = messages;
  RtcmRewriter rewriter(rules);
  std::string out;
  RtcmRewriter::TimePoint at{};
  const double began = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (int round = 0; round < 20; ++round)
    for (const std::string& epoch : stream) {
      out.clear();
      rewriter.feed(epoch, at, out);
      at += period;
      outBytes = out.size();
    }
  return (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - began) * 1e6 /
         static_cast<double>(20 * stream.size());
}

void sendWhole(corvanel::SocketHandle handle, const std::string& bytes) {
  if (corvanel::sendAll(handle, bytes.data(), bytes.size(), corvanel::Clock::now() + 5s) !=
      corvanel::SendResult::sent)
    fail("a send did not go");
}

void receiveExactly(corvanel::SocketHandle handle, std::size_t size) {
  std::size_t got = 0;
  char buffer[64];
  while (got < size) {
    corvanel::WaitEntry entry{handle, corvanel::kWantRead, 0};
    if (corvanel::waitSockets(&entry, 1, 5000ms) <= 0) fail("no answer for 5 s");
    long n = corvanel::receiveSome(handle, buffer, std::min(sizeof buffer, size - got));
    if (n <= 0 && n != corvanel::kWouldBlock) fail("a connection ended");
    if (n > 0) got += static_cast<std::size_t>(n);
  }
}

// The loop thread's CPU milliseconds for each second of a 10 Hz stream to
// 100 rovers on YARD and 100 on second (YARD again, or a derived one).
double fanOutMilliseconds(const char* second, const std::vector<std::string>& stream,
                          int seconds, const std::string& sources) {
  corvanel::CasterSettings settings;
  settings.sourcePort = 0;
  settings.clientPort = 0;
  settings.clientUser = "rover";
  settings.clientPassword = "rover-pw";
  settings.sourcesFile = sources;
  settings.maxClients = 2 * kRovers + 1;
  for (const char* name : {"YARD_MSM4", "YARD_LEGACY"}) {
    corvanel::MountpointSettings table;
    table.name = name;
    table.from = "YARD";
    table.rewrite->messages = std::strcmp(name, "YARD_MSM4") == 0
                                 ? RewriteRules::Messages::msm4
                                 : RewriteRules::Messages::legacy;
    settings.mountpoints.push_back(table);
  }
  std::stringbuf log;
  std::ostream out(&log);
  std::atomic<bool> stop{false};
  corvanel::Caster caster(settings, out);
  if (caster.open()) fail("the caster did not start");
  std::thread loop([&] { caster.serve(&stop); });
  clockid_t loopClock{};
  if (pthread_getcpuclockid(loop.native_handle(), &loopClock) != 0) fail("no thread clock");

  auto source = corvanel::connectTcp("127.0.0.1", caster.sourcePort());
  sendWhole(source, "SOURCE tractor-pw YARD\r\n\r\n");
  receiveExactly(source, 12);
  std::vector<corvanel::SocketHandle> rovers;
  for (int i = 0; i < 2 * kRovers; ++i) {
    const std::string mount = i < kRovers ? "YARD" : second;
    rovers.push_back(corvanel::connectTcp("127.0.0.1", caster.clientPort()));
    sendWhole(rovers.back(), "GET /" + mount +
                                 " HTTP/1.0\r\nAuthorization: Basic cm92ZXI6cm92ZXItcHc=\r\n\r\n");
    receiveExactly(rovers.back(), 12);
  }
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    std::vector<corvanel::WaitEntry> entries;
    for (auto handle : rovers) entries.push_back({handle, corvanel::kWantRead, 0});
    char buffer[65536];
    while (reading) {
      if (corvanel::waitSockets(entries.data(), entries.size(), 100ms) <= 0) continue;
      for (auto& entry : entries)
        if (entry.ready) corvanel::receiveSome(entry.handle, buffer, sizeof buffer);
    }
  });
  const double began = cpuSeconds(loopClock);
  const auto start = corvanel::Clock::now();
  for (int i = 0; i < seconds * 10; ++i) {
    sendWhole(source, stream[static_cast<std::size_t>(i) % stream.size()]);
    std::this_thread::sleep_until(start + 100ms * (i + 1));
  }
  const double used = cpuSeconds(loopClock) - began;
  reading = false;
  reader.join();
  stop = true;
  loop.join();
  for (auto handle : rovers) corvanel::closeSocket(handle);
  corvanel::closeSocket(source);
  return used * 1000.0 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0) seconds = std::atoi(argv[2]);
  if (corvanel::startSockets() != 0) fail("no sockets");
  const std::vector<std::string> stream = epochs(60);
  std::size_t inBytes = 0;
  for (const std::string& epoch : stream) inBytes += epoch.size();

  std::printf("Conversion, one epoch of GPS+GLO+GAL+BDS MSM7 (%zu bytes on average):\n\n",
              inBytes / stream.size());
  std::printf("| messages | rate | CPU µs / epoch | CPU %% of one core | bytes out / epoch |\n"
              "|---|---|---|---|---|\n");
  struct Mode {
    const char* name;
    RewriteRules::Messages messages;
  };
  for (const Mode& mode : {Mode{"as sent (frames checked)", RewriteRules::Messages::asSent},
                           Mode{"msm4", RewriteRules::Messages::msm4},
                           Mode{"legacy", RewriteRules::Messages::legacy}}) {
    for (int hertz : {1, 10}) {
      std::size_t outBytes = 0;
      const double us = conversionMicroseconds(mode.messages, std::chrono::milliseconds(1000 / hertz),
                                               stream, outBytes);
      std::printf("| %s | %d Hz | %.1f | %.4f | %zu |\n", mode.name, hertz, us,
                  us * hertz / 1e4, outBytes);
    }
  }

  char path[] = "/tmp/corvanel-bench-sources-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd == -1) fail("no temporary file");
  ::close(fd);
  std::ofstream(path) << "YARD:" << kTractorHash << "\n";
  std::printf("\nFan-out, the loop thread's CPU for each second of the stream at 10 Hz, "
              "%d s each:\n\n| rovers | CPU ms / s |\n|---|---|\n", seconds);
  struct Case {
    const char* name;
    const char* second;
  };
  for (const Case& c : {Case{"200 on YARD", "YARD"},
                        Case{"100 on YARD, 100 on YARD_MSM4", "YARD_MSM4"},
                        Case{"100 on YARD, 100 on YARD_LEGACY", "YARD_LEGACY"}})
    std::printf("| %s | %.1f |\n", c.name, fanOutMilliseconds(c.second, stream, seconds, path));
  ::unlink(path);
  return 0;
}
