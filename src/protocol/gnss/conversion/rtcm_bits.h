// Bit fields as RTCM 3 packs them (big-endian, no padding between fields),
// and whole frames: 0xD3, the 10-bit length, the payload, the CRC-24Q.
// Pure and bounded: a reader past its payload's end says so instead of
// reading on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanel {

class RtcmBitReader {
 public:
  RtcmBitReader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), bits_(size * 8) {}
  // Whether count more bits are there to read.
  bool has(std::size_t count) const { return at_ + count <= bits_; }
  std::uint64_t u(unsigned count);
  std::int64_t s(unsigned count);
  void skip(unsigned count) { at_ += count; }
  std::size_t position() const { return at_; }

 private:
  const std::uint8_t* bytes_;
  std::size_t bits_;
  std::size_t at_ = 0;
};

class RtcmBitWriter {
 public:
  // Values are cut to count bits; a signed one in two's complement.
  RtcmBitWriter& u(std::uint64_t value, unsigned count);
  RtcmBitWriter& s(std::int64_t value, unsigned count) {
    return u(static_cast<std::uint64_t>(value), count);
  }
  RtcmBitWriter& text(std::string_view bytes);
  // The payload, its last byte padded with zero bits.
  const std::string& bytes() const { return bytes_; }
  std::size_t bitCount() const { return bits_; }

 private:
  std::string bytes_;
  std::size_t bits_ = 0;
};

constexpr std::size_t kRtcmMaxPayload = 1023;

// The frame around payload; empty if the payload is too long for one.
std::string rtcmFrame(std::string_view payload);

// A payload's message type (its first 12 bits); 0 when too short for one.
unsigned rtcmMessageType(std::string_view payload);

// Sets one bit of a payload in place (a frame is made again around it).
void setRtcmBit(std::string& payload, std::size_t bit, bool value);

}  // namespace corvanel
