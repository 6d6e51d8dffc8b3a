/*
 * Packs and unpacks big-endian bit fields one bit at a time, and builds or inspects whole
 * payloads. Reader and writer each keep a running bit position, so fields must be handled in
 * message order.
 */
#include "protocol/gnss/conversion/rtcm_bits.h"

#include "protocol/gnss/rtcm.h"

namespace corvanel {

// Past the end bits read as 0 while at_ still advances, so only has(), asked beforehand, tells a
// real zero from a missing field.
std::uint64_t RtcmBitReader::u(unsigned count) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < count; ++i, ++at_) {
    unsigned bit = at_ < bits_ ? (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u : 0u;
    value = (value << 1) | bit;
  }
  return value;
}

// Flipping the sign bit and subtracting it extends the sign: four bits 1111 give 15, then 7, then
// 7 - 8 = -1. count must be 1 to 64.
std::int64_t RtcmBitReader::s(unsigned count) {
  std::uint64_t value = u(count);
  std::uint64_t sign = std::uint64_t{1} << (count - 1);
  return static_cast<std::int64_t>(value ^ sign) - static_cast<std::int64_t>(sign);
}

RtcmBitWriter& RtcmBitWriter::u(std::uint64_t value, unsigned count) {
  for (unsigned i = count; i-- > 0; ++bits_) {
    if (bits_ % 8 == 0) bytes_.push_back('\0');
    // Past 64 bits a field is zeros: filler, reserved space.
    if (i < 64 && ((value >> i) & 1u))
      bytes_.back() = static_cast<char>(static_cast<unsigned char>(bytes_.back()) |
                                        (0x80u >> (bits_ % 8)));
  }
  return *this;
}

RtcmBitWriter& RtcmBitWriter::text(std::string_view bytes) {
  for (char c : bytes) u(static_cast<unsigned char>(c), 8);
  return *this;
}

std::string rtcmFrame(std::string_view payload) {
  if (payload.size() > kRtcmMaxPayload) return std::string();
  std::string frame;
  frame.reserve(payload.size() + 6);
  frame.push_back(static_cast<char>(0xD3));
  frame.push_back(static_cast<char>(payload.size() >> 8));
  frame.push_back(static_cast<char>(payload.size() & 0xFF));
  frame.append(payload);
  // The CRC covers the three header bytes too, so it is taken once they and the payload are in
  // place.
  std::uint32_t crc =
      crc24q(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
  frame.push_back(static_cast<char>(crc >> 16));
  frame.push_back(static_cast<char>((crc >> 8) & 0xFF));
  frame.push_back(static_cast<char>(crc & 0xFF));
  return frame;
}

unsigned rtcmMessageType(std::string_view payload) {
  if (payload.size() < 2) return 0;
  // Bytes 0x43 0x50 give 0x435, type 1077.
  return (static_cast<unsigned>(static_cast<unsigned char>(payload[0])) << 4) |
         (static_cast<unsigned char>(payload[1]) >> 4);
}

// Bit 54 is mask 0x02 of byte 6; a bit past the end changes nothing.
void setRtcmBit(std::string& payload, std::size_t bit, bool value) {
  if (bit / 8 >= payload.size()) return;
  auto byte = static_cast<unsigned char>(payload[bit / 8]);
  const unsigned mask = 0x80u >> (bit % 8);
  byte = static_cast<unsigned char>(value ? (byte | mask) : (byte & ~mask));
  payload[bit / 8] = static_cast<char>(byte);
}

}  // namespace corvanel
