// A base station's MSM7 stream made up from orbits simple enough to know
// exactly: each satellite's range grows evenly with a little curvature,
// each signal's phase sits a whole number of cycles off its range. It has
// what a recorded day shows: several systems and satellites, two or three
// signals each, GLONASS frequency channels, a cycle slip, a satellite
// rising and one setting. Shared by the unit tests, the end-to-end tests
// and the benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/gnss/conversion/msm.h"
#include "protocol/gnss/conversion/rtcm_bits.h"

namespace corvanel::testing {

struct SyntheticSignal {
  unsigned signal;   // MSM signal id
  double frequency;  // Hz, at channel 0 for GLONASS
  double channelStep;  // GLONASS: Hz per channel
};

struct SyntheticSatellite {
  GnssSystem system;
  unsigned id;
  int channel = 0;           // GLONASS
  double range0 = 0;         // m at epoch 0
  double rate = 0;           // m/s
  int firstEpoch = 0;        // rises here
  int lastEpoch = 1 << 30;   // sets after this one
  int slipEpoch = -1;        // its second signal slips here
};

inline std::vector<SyntheticSignal> syntheticSignals(GnssSystem system, bool many) {
  switch (system) {
    case GnssSystem::gps:
      if (many) return {{2, 1575.42e6, 0}, {10, 1227.60e6, 0}, {22, 1176.45e6, 0}};
      return {{2, 1575.42e6, 0}, {10, 1227.60e6, 0}};
    case GnssSystem::glonass: return {{2, 1602e6, 562500}, {8, 1246e6, 437500}};
    case GnssSystem::galileo: return {{2, 1575.42e6, 0}, {15, 1207.14e6, 0}, {22, 1176.45e6, 0}};
    default: return {{2, 1561.098e6, 0}, {14, 1207.14e6, 0}};
  }
}

class SyntheticBase {
 public:
  static constexpr unsigned kStation = 2003;
  // GPS week 2452 starts on 2027-01-03; epochs start Wednesday 01:00.
  static constexpr std::uint32_t kFirstTowMs = 262800000;
  static constexpr const char* kApproximateTime = "2027/01/06 01:00:00";

  // GPS and GLONASS, or with many, Galileo and BeiDou too and three GPS
  // signals.
  explicit SyntheticBase(bool many = false) : many_(many) {
    const int gpsCount = many ? 12 : 8;
    for (int i = 0; i < gpsCount; ++i) {
      SyntheticSatellite sat{GnssSystem::gps, static_cast<unsigned>(2 + 3 * i)};
      sat.range0 = 20.3e6 + 610e3 * i;
      sat.rate = -700 + 131.0 * i;
      satellites_.push_back(sat);
    }
    satellites_[1].slipEpoch = 7;
    satellites_[2].firstEpoch = 10;  // rises
    satellites_[3].lastEpoch = 20;   // sets
    const int channels[] = {1, -4, 5, 0, -7, 6, 2, -2};
    for (int i = 0; i < (many ? 8 : 6); ++i) {
      SyntheticSatellite sat{GnssSystem::glonass, static_cast<unsigned>(1 + 3 * i), channels[i]};
      sat.range0 = 19.4e6 + 700e3 * i;
      sat.rate = 520 - 173.0 * i;
      satellites_.push_back(sat);
    }
    satellites_[static_cast<std::size_t>(gpsCount) + 2].slipEpoch = 13;
    if (!many) return;
    for (int i = 0; i < 10; ++i) {
      SyntheticSatellite sat{GnssSystem::galileo, static_cast<unsigned>(1 + 3 * i)};
      sat.range0 = 23.5e6 + 500e3 * i;
      sat.rate = -400 + 90.0 * i;
      satellites_.push_back(sat);
    }
    for (int i = 0; i < 12; ++i) {
      SyntheticSatellite sat{GnssSystem::beidou, static_cast<unsigned>(1 + 4 * i)};
      sat.range0 = 21.9e6 + 1.3e6 * i;
      sat.rate = -300 + 50.0 * i;
      satellites_.push_back(sat);
    }
  }

  const std::vector<SyntheticSatellite>& satellites() const { return satellites_; }

  // The MSM7 messages of one epoch (epoch seconds after the first), the
  // last with its multiple message bit clear.
  std::vector<MsmMessage> epoch(int number) const {
    std::vector<GnssSystem> systems = {GnssSystem::gps, GnssSystem::glonass};
    if (many_) {
      systems.push_back(GnssSystem::galileo);
      systems.push_back(GnssSystem::beidou);
    }
    std::vector<MsmMessage> messages;
    const double t = number;
    for (GnssSystem system : systems) {
      MsmMessage message;
      message.kind = MsmKind{system, 7};
      message.station = kStation;
      message.moreFollow = true;
      message.epoch = epochField(system, number);
      for (const SyntheticSatellite& sat : satellites_) {
        if (sat.system != system || number < sat.firstEpoch || number > sat.lastEpoch) continue;
        const double range = sat.range0 + sat.rate * t + 0.37 * t * t;
        const double roughMs = std::round(range / kLightMsMetres * 1024.0) / 1024.0;
        MsmSatellite out;
        out.id = sat.id;
        out.wholeMs = static_cast<unsigned>(std::floor(roughMs));
        out.fractionMs = static_cast<unsigned>(std::lround((roughMs - out.wholeMs) * 1024.0));
        if (out.fractionMs == 1024) {
          out.fractionMs = 0;
          ++out.wholeMs;
        }
        out.extendedInfo = system == GnssSystem::glonass ? static_cast<unsigned>(sat.channel + 7) : 0;
        const double rate = sat.rate + 0.74 * t;
        out.rangeRate = static_cast<std::int32_t>(std::lround(rate));
        message.satellites.push_back(out);
        const std::size_t index = message.satellites.size() - 1;
        const auto signals = syntheticSignals(system, many_);
        for (std::size_t k = 0; k < signals.size(); ++k) {
          const double frequency = signals[k].frequency + sat.channel * signals[k].channelStep;
          const double wavelength = 299792458.0 / frequency;
          // Code noise and a slowly growing ionosphere, larger on the
          // lower frequencies: pseudorange and phase part as they do.
          const double iono = (1.2 + 0.01 * t) * std::pow(1575.42e6 / frequency, 2);
          const double noise = 0.3 * std::sin(1.7 * t + sat.id + 0.9 * static_cast<double>(k));
          const double code = range + iono + noise;
          int cycles = static_cast<int>(sat.id * 37 + 11 * k) % 2000 - 1000;
          double lockMs = 600000.0 + 1000.0 * t;
          if (k == 1 && sat.slipEpoch >= 0 && number >= sat.slipEpoch) {
            cycles += 7;
            lockMs = 1000.0 * (number - sat.slipEpoch) + 480;
          }
          if (number - sat.firstEpoch < 30 && sat.firstEpoch > 0)
            lockMs = 1000.0 * (number - sat.firstEpoch) + 250;
          const double phase = range - iono + cycles * wavelength;
          MsmCell cell;
          cell.satellite = index;
          cell.signal = signals[k].signal;
          cell.pseudorange = std::llround((code / kLightMsMetres - roughMs) * 536870912.0);
          cell.phase = std::llround((phase / kLightMsMetres - roughMs) * 2147483648.0);
          cell.lockMs = msmExtendedLockMs(msmExtendedLockIndicator(static_cast<std::uint32_t>(lockMs)));
          cell.halfCycle = false;
          cell.cnr = static_cast<unsigned>(16 * (38 + (sat.id % 9)) + (sat.id * 5 + k * 3) % 16);
          cell.phaseRate = static_cast<std::int32_t>(std::lround((rate - out.rangeRate) * 1e4));
          message.cells.push_back(cell);
        }
      }
      messages.push_back(message);
    }
    messages.back().moreFollow = false;
    return messages;
  }

  // The epoch's bytes: a 1005 first where asked, then its MSM7 frames.
  std::string epochBytes(int number, bool with1005) const {
    std::string bytes;
    if (with1005) bytes += rtcmFrame(station1005());
    for (const MsmMessage& message : epoch(number)) bytes += rtcmFrame(encodeMsm(message, 7));
    return bytes;
  }

  // A 1020 for each GLONASS satellite: only its slot and frequency channel
  // are filled in, which is all a decoder needs to place MSM4's phase.
  std::string glonassEphemerides() const {
    std::string bytes;
    for (const SyntheticSatellite& sat : satellites_) {
      if (sat.system != GnssSystem::glonass) continue;
      RtcmBitWriter bits;
      bits.u(1020, 12).u(sat.id, 6).u(static_cast<unsigned>(sat.channel + 7), 5).u(0, 337);
      bytes += rtcmFrame(bits.bytes());
    }
    return bytes;
  }

  static std::string station1005() {
    RtcmBitWriter bits;
    bits.u(1005, 12);
    bits.u(kStation, 12);
    bits.u(0, 6);
    bits.u(0b1101, 4);
    bits.s(11141045999, 38);
    bits.u(0, 2);
    bits.s(-48507297108, 38);
    bits.u(0, 2);
    bits.s(39758183029, 38);
    return bits.bytes();
  }

  static std::uint32_t epochField(GnssSystem system, int number) {
    const std::uint32_t tow = kFirstTowMs + 1000u * static_cast<std::uint32_t>(number);
    if (system != GnssSystem::glonass) {
      if (system == GnssSystem::beidou) return tow - 14000;  // BDT is 14 s behind
      return tow;
    }
    // GLONASS time: UTC (GPS less 18 s) plus 3 h; the day of the week
    // above the time of day.
    const std::uint64_t week = 7ull * 86400000;
    const std::uint64_t glonass = (tow + week - 18000 + 10800000) % week;
    return static_cast<std::uint32_t>((glonass / 86400000) << 27 | (glonass % 86400000));
  }

 private:
  bool many_;
  std::vector<SyntheticSatellite> satellites_;
};

}  // namespace corvanel::testing
