// Measures what a relay costs: the same work over a direct TCP connection,
// through socat with 2048-byte buffers, and through the real corvanel
// binary, all on loopback in one run. Prints one Markdown table; every
// figure is the median of several repetitions.
//
//   relay_bench [--corvanel PATH] [--socat PATH] [--reps N] [--bytes KIND] [--verbose]
//
// KIND: realistic (random bytes, one in 256 an RTCM preamble), preambles
// ("D3 03" over and over: a candidate frame at every other byte) or both
// (the default: one table each).
//
// Linux only: it reads the relay's footprint from /proc.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "failure.h"
#include "fixed_ports_lock.h"
#include "links.h"
#include "measure.h"
#include "table.h"

namespace corvanel::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultReps = 7;
constexpr std::chrono::minutes kLockLimit(10);

struct Options {
  RelayPrograms programs{CORVANEL_BENCH_DEFAULT_BINARY, "socat", ""};
  int reps = kDefaultReps;
  bool verbose = false;
  std::vector<Payload> payloads{Payload::realistic, Payload::preambles};
};

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int run(const Options& options) {
  corvanel::FixedPortsLock lock(kLockLimit);
  if (!lock.held()) fail("ports 1102/1103 stayed locked by another run");
  std::vector<std::size_t> messageSizes = msmSizeMix(kWarmUp + kMessages);
  std::vector<std::size_t> singleBytes(static_cast<std::size_t>(kWarmUp + kSingleBytes), 1);

  std::printf("Corvanel relay benchmark: %u cores online, load average %s\n",
              static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN)),
              loadAverage().c_str());
  std::printf(
      "Absolute figures vary between machines and with their load; the ratios "
      "are what to compare.\n");
  std::printf("corvanel: %s\n", options.programs.corvanel.c_str());
  std::fflush(stdout);

  auto start = Clock::now();
  for (Payload payload : options.payloads) {
    std::printf("\nThroughput bytes: %s\n\n",
                payload == Payload::realistic ? "random, one in 256 an RTCM preamble"
                                              : "\"D3 03\" over and over");
    std::vector<Sample> samples[3];
    for (int rep = 0; rep < options.reps; ++rep) {
      // The kinds of link take turns, so a passing burst of load falls on all.
      for (Mode mode : kModes) {
        samples[static_cast<int>(mode)].push_back(
            measure(mode, options.programs, payload, messageSizes, singleBytes));
        if (options.verbose) {
          const Sample& s = samples[static_cast<int>(mode)].back();
          std::fprintf(stderr,
                       "  %-8s %6.0f MiB/s  p50 %6.1f  p99 %7.1f  max %6.0f  "
                       "byte p99 %7.1f  RSS %5.0f KiB  %5.2f CPU s/GiB\n",
                       kModeNames[static_cast<int>(mode)], s.mibPerSecond, s.p50,
                       s.p99, s.max, s.byteP99, s.peakRssKiB, s.cpuPerGiB);
        }
      }
      std::fprintf(stderr, "run %d of %d done\n", rep + 1, options.reps);
    }
    printTable(samples, options.reps);
  }
  std::printf("Took %.0f s; load average now %s.\n",
              std::chrono::duration<double>(Clock::now() - start).count(),
              loadAverage().c_str());
  return 0;
}

}  // namespace
}  // namespace corvanel::bench

int main(int argc, char** argv) {
  using namespace corvanel::bench;
  Options options;
  if (const char* binary = std::getenv("CORVANEL_BENCH_BINARY"); binary && *binary)
    options.programs.corvanel = binary;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--corvanel" && i + 1 < argc) {
      options.programs.corvanel = argv[++i];
    } else if (arg == "--socat" && i + 1 < argc) {
      options.programs.socat = argv[++i];
    } else if (arg == "--bytes" && i + 1 < argc) {
      std::string kind = argv[++i];
      if (kind == "realistic") {
        options.payloads = {Payload::realistic};
      } else if (kind == "preambles") {
        options.payloads = {Payload::preambles};
      } else if (kind != "both") {
        std::fprintf(stderr, "relay_bench: --bytes takes realistic, preambles or both\n");
        return 2;
      }
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--reps" && i + 1 < argc) {
      options.reps = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: relay_bench [--corvanel PATH] [--socat PATH] [--reps N] "
                   "[--bytes realistic|preambles|both] [--verbose]\n"
                   "Measures a direct TCP connection, socat -b 2048 and corvanel on "
                   "loopback;\nCORVANEL_BENCH_BINARY also names the corvanel binary.\n");
      return 2;
    }
  }
  char workDir[] = "/tmp/relay_bench.XXXXXX";
  if (!::mkdtemp(workDir)) {
    std::perror("relay_bench: mkdtemp");
    return 1;
  }
  options.programs.workDir = workDir;
  int status = 1;
  try {
    status = run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "relay_bench: %s (logs in %s)\n", error.what(), workDir);
    return 1;
  }
  std::remove((options.programs.workDir + "/corvanel.log").c_str());
  std::remove((options.programs.workDir + "/socat.log").c_str());
  ::rmdir(workDir);
  return status;
}
