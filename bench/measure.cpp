#include "measure.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "failure.h"
#include "footprint.h"

namespace corvanel::bench {
namespace {

using Clock = std::chrono::steady_clock;

double throughput(Link& link, Payload payload, double* cpuPerGiB) {
  std::vector<char> block(kWriteSize);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = payload == Payload::preambles ? (i % 2 ? '\x03' : '\xD3')
                                             : static_cast<char>(random() & 0xFF);
  }
  std::vector<char> sink(std::size_t{256} << 10);
  std::optional<Footprint> before;
  if (link.relay) before = footprintOf(link.relay->pid());

  auto start = Clock::now();
  std::exception_ptr writerError;
  std::thread writer([&] {
    try {
      for (std::size_t sent = 0; sent < kThroughputBytes; sent += kWriteSize)
        writeAll(link.source.get(), block.data(), block.size());
    } catch (...) {
      writerError = std::current_exception();
    }
  });
  std::size_t received = 0;
  std::exception_ptr readerError;
  try {
    while (received < kThroughputBytes) {
      ssize_t n = ::recv(link.rover.get(), sink.data(),
                         std::min(sink.size(), kThroughputBytes - received), 0);
      if (n == -1 && errno == EINTR) continue;
      if (n <= 0) fail("the rover's stream ended early or timed out");
      received += static_cast<std::size_t>(n);
    }
  } catch (...) {
    readerError = std::current_exception();
    // Unblocks the writer, which would otherwise wait for its send limit.
    ::shutdown(link.source.get(), SHUT_RDWR);
  }
  auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  if (readerError) std::rethrow_exception(readerError);
  if (writerError) std::rethrow_exception(writerError);

  if (before) {
    Footprint after = footprintOf(link.relay->pid());
    double gib = static_cast<double>(kThroughputBytes) / (1u << 30);
    *cpuPerGiB = (after.cpuSeconds - before->cpuSeconds) / gib;
  }
  return static_cast<double>(kThroughputBytes) / (1u << 20) / seconds;
}

// Each message alone: written by the source, timed until the rover has its
// last byte. Returns microseconds per message, warm-up left out.
std::vector<double> oneAtATime(Link& link, const std::vector<std::size_t>& sizes) {
  std::vector<char> message(1000), got(1000);
  std::vector<double> micros;
  micros.reserve(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::size_t size = sizes[i];
    for (std::size_t j = 0; j < size; ++j)
      message[j] = static_cast<char>(i * 31 + j);
    auto start = Clock::now();
    writeAll(link.source.get(), message.data(), size);
    readExact(link.rover.get(), got.data(), size);
    auto end = Clock::now();
    if (std::memcmp(message.data(), got.data(), size) != 0)
      fail("a message arrived changed");
    if (i >= static_cast<std::size_t>(kWarmUp))
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  return micros;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size()));
  return values[std::min(rank, values.size() - 1)];
}

void noteFootprint(const Link& link, Sample& sample) {
  if (!link.relay) return;
  sample.peakRssKiB = std::max(
      sample.peakRssKiB,
      static_cast<double>(footprintOf(link.relay->pid()).peakRssKiB));
}

}  // namespace

// Sizes of RTCM 3 MSM7 messages as a receiver tracking GPS, GLONASS,
// Galileo and BeiDou sends them, one of each per epoch: a 169-bit header,
// the satellite and signal masks, 36 bits per satellite, 80 per
// satellite-signal cell, 6 bytes of framing. Satellite and signal counts
// vary from epoch to epoch like a sky in motion; a fixed seed keeps every
// run alike.
std::vector<std::size_t> msmSizeMix(int count) {
  struct Constellation {
    int fewestSats, mostSats, fewestSignals, mostSignals;
  };
  const Constellation kSky[] = {
      {8, 12, 2, 3},   // GPS
      {6, 9, 2, 2},    // GLONASS
      {6, 10, 2, 3},   // Galileo
      {8, 16, 2, 3}};  // BeiDou
  std::mt19937 random(20240601);
  std::vector<std::size_t> sizes;
  while (static_cast<int>(sizes.size()) < count) {
    for (const Constellation& c : kSky) {
      int sats = std::uniform_int_distribution<int>(c.fewestSats, c.mostSats)(random);
      int signals =
          std::uniform_int_distribution<int>(c.fewestSignals, c.mostSignals)(random);
      int cells = sats * signals;
      int bits = 169 + 64 + 32 + cells + 36 * sats + 80 * cells;
      auto size = static_cast<std::size_t>((bits + 7) / 8 + 6);
      sizes.push_back(std::clamp<std::size_t>(size, 100, 1000));
    }
  }
  sizes.resize(static_cast<std::size_t>(count));
  return sizes;
}

Sample measure(Mode mode, const RelayPrograms& programs, Payload payload,
               const std::vector<std::size_t>& messageSizes,
               const std::vector<std::size_t>& singleBytes) {
  Sample sample;
  {
    std::unique_ptr<Link> link = openLink(mode, programs);
    sample.mibPerSecond = throughput(*link, payload, &sample.cpuPerGiB);
    noteFootprint(*link, sample);
  }
  {
    std::unique_ptr<Link> link = openLink(mode, programs);
    std::vector<double> micros = oneAtATime(*link, messageSizes);
    sample.p50 = percentile(micros, 0.50);
    sample.p99 = percentile(micros, 0.99);
    sample.max = *std::max_element(micros.begin(), micros.end());
    noteFootprint(*link, sample);
  }
  {
    std::unique_ptr<Link> link = openLink(mode, programs);
    sample.byteP99 = percentile(oneAtATime(*link, singleBytes), 0.99);
    noteFootprint(*link, sample);
  }
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace corvanel::bench
