// The work each repetition does over a link, and what it records: bulk
// throughput with the relay's CPU per GiB, the latency of messages sent one
// at a time, the same for single bytes, and the relay's peak RSS.
#pragma once

#include <cstddef>
#include <vector>

#include "links.h"

namespace corvanel::bench {

inline constexpr std::size_t kWriteSize = 2048;
inline constexpr std::size_t kThroughputBytes = std::size_t{256} << 20;
inline constexpr int kMessages = 10000;
inline constexpr int kSingleBytes = 10000;
// Unmeasured messages first, so connection start-up and cold caches do not
// land in the figures.
inline constexpr int kWarmUp = 200;

// What one repetition measured over one kind of link.
struct Sample {
  double mibPerSecond = 0;
  double p50 = 0, p99 = 0, max = 0;  // message latency, microseconds
  double byteP99 = 0;                // one-byte sends, microseconds
  double cpuPerGiB = 0;
  double peakRssKiB = 0;
};

// What the throughput run writes: random bytes, where one in 256 is an RTCM
// preamble (0xD3) as in a real stream's payload, or "D3 03" over and over,
// each 0xD3 the start of a candidate frame that claims 979 bytes.
enum class Payload { realistic, preambles };

// The sizes of count MSM7 messages, 100 to 1000 bytes each, the same in
// every run.
std::vector<std::size_t> msmSizeMix(int count);

// Each kind of work on a link of its own, so one does not inherit the
// other's buffers. The first kWarmUp sizes of each list are not measured.
Sample measure(Mode mode, const RelayPrograms& programs, Payload payload,
               const std::vector<std::size_t>& messageSizes,
               const std::vector<std::size_t>& singleBytes);

double median(std::vector<double> values);

}  // namespace corvanel::bench
