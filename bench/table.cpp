#include "table.h"

#include <cstdio>
#include <string>

namespace corvanel::bench {
namespace {

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string withRatio(double value, double direct, int decimals) {
  return fixed(value, decimals) + " (" + fixed(value / direct, 2) + ")";
}

}  // namespace

void printTable(const std::vector<Sample> (&samples)[3], int reps) {
  auto med = [&](Mode mode, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& s : samples[static_cast<int>(mode)]) values.push_back(s.*field);
    return median(values);
  };
  struct Row {
    const char* name;
    double Sample::*field;
    int decimals;
    bool ratio;
  };
  const Row kRows[] = {
      {"Throughput, 2048-byte writes (MiB/s)", &Sample::mibPerSecond, 0, true},
      {"Message latency p50 (µs)", &Sample::p50, 1, true},
      {"Message latency p99 (µs)", &Sample::p99, 1, true},
      {"Message latency max (µs)", &Sample::max, 0, true},
      {"One-byte sends, p99 per byte (µs)", &Sample::byteP99, 1, true},
      {"Relay peak RSS (KiB)", &Sample::peakRssKiB, 0, false},
      {"Relay CPU seconds per GiB", &Sample::cpuPerGiB, 2, false},
  };
  std::printf("\n| Median of %d runs | direct TCP | socat -b 2048 | Corvanel |\n", reps);
  std::printf("|---|---|---|---|\n");
  for (const Row& row : kRows) {
    double direct = med(Mode::direct, row.field);
    std::printf("| %s |", row.name);
    for (Mode mode : kModes) {
      double value = med(mode, row.field);
      if (!row.ratio && mode == Mode::direct) {
        std::printf(" – |");
      } else if (row.ratio) {
        std::printf(" %s |", withRatio(value, direct, row.decimals).c_str());
      } else {
        std::printf(" %s |", fixed(value, row.decimals).c_str());
      }
    }
    std::printf("\n");
  }
  std::printf(
      "\nIn parentheses: the ratio to the direct connection. Latency: %d "
      "messages of 100-1000 bytes\n(4-constellation MSM7 mix) sent one at a time, "
      "source write to the rover's last byte;\none-byte sends: %d single bytes "
      "the same way. Throughput: %zu MiB.\n",
      kMessages, kSingleBytes, kThroughputBytes >> 20);
}

}  // namespace corvanel::bench
