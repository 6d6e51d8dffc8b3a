// RTCM 3 frames for tests, built field by field and sealed with CRC-24Q.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/gnss/rtcm.h"

namespace corvanel::testing {

// Big-endian bit fields, as RTCM packs them.
class BitWriter {
 public:
  void put(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bits_ % 8));
      ++bits_;
    }
  }
  void putSigned(std::int64_t value, unsigned count) {
    put(static_cast<std::uint64_t>(value) & ((std::uint64_t{1} << count) - 1), count);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bits_ = 0;
};

// The whole frame around a payload: preamble, length, payload, CRC-24Q.
inline std::string rtcmFrame(const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> frame{0xD3, static_cast<std::uint8_t>(payload.size() >> 8),
                                  static_cast<std::uint8_t>(payload.size() & 0xFF)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  std::uint32_t crc = crc24q(frame.data(), frame.size());
  frame.push_back(static_cast<std::uint8_t>(crc >> 16));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  frame.push_back(static_cast<std::uint8_t>(crc));
  return std::string(frame.begin(), frame.end());
}

// 1005, or 1006 with an antenna height: the station's reference point in
// ECEF metres.
inline std::string stationFrame(unsigned type, unsigned stationId, double x, double y,
                                double z, double antennaHeight = 0) {
  BitWriter bits;
  bits.put(type, 12);
  bits.put(stationId, 12);
  bits.put(0, 6);       // ITRF year
  bits.put(0b1101, 4);  // GPS, GLONASS, no Galileo, reference station
  bits.putSigned(static_cast<std::int64_t>(x * 1e4 + (x < 0 ? -0.5 : 0.5)), 38);
  bits.put(0, 2);
  bits.putSigned(static_cast<std::int64_t>(y * 1e4 + (y < 0 ? -0.5 : 0.5)), 38);
  bits.put(0, 2);
  bits.putSigned(static_cast<std::int64_t>(z * 1e4 + (z < 0 ? -0.5 : 0.5)), 38);
  if (type == 1006) bits.put(static_cast<std::uint64_t>(antennaHeight * 1e4 + 0.5), 16);
  return rtcmFrame(bits.bytes());
}

// A message of the type whose body is size bytes of a fixed pattern, as long
// as an MSM7 of a dozen satellites (about 400 bytes) or a 1230 (a few).
// The pattern holds 0xD3 bytes, which must not be taken for frame starts.
inline std::string typedFrame(unsigned type, unsigned stationId, std::size_t size) {
  BitWriter bits;
  bits.put(type, 12);
  bits.put(stationId, 12);
  for (std::size_t i = 0; i < size; ++i) bits.put(i % 7 == 3 ? 0xD3 : (i * 37) & 0xFF, 8);
  return rtcmFrame(bits.bytes());
}

// 1002, GPS L1 observations of four satellites at the time of week, enough
// for a RINEX converter to write an observation epoch.
inline std::string gpsL1Frame(unsigned stationId, std::uint32_t timeOfWeekMs) {
  BitWriter bits;
  bits.put(1002, 12);
  bits.put(stationId, 12);
  bits.put(timeOfWeekMs, 30);
  bits.put(0, 1);  // no more messages of this epoch
  bits.put(4, 5);  // satellites
  bits.put(0, 4);  // no smoothing
  for (unsigned satellite : {3u, 7u, 12u, 25u}) {
    bits.put(satellite, 6);
    bits.put(0, 1);                            // C/A code
    bits.put(726397 + satellite * 1000, 24);   // pseudorange past the ambiguity, 0.02 m
    bits.putSigned(100, 20);                   // phase minus pseudorange, 0.0005 m
    bits.put(100, 7);                          // lock time
    bits.put(70, 8);                           // ambiguity, light-milliseconds
    bits.put(180, 8);                          // C/N0, 0.25 dB-Hz
  }
  return rtcmFrame(bits.bytes());
}

// A station near Hanover, in ECEF metres (52.37 N, 9.73 E, 100 m).
constexpr double kStationX = 3846360.3474;
constexpr double kStationY = 659543.3938;
constexpr double kStationZ = 5028124.5314;

}  // namespace corvanel::testing
