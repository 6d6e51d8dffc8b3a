#include "protocol/gnss/rtcm.h"

#include <cmath>
#include <cstring>

namespace corvanel {
namespace {

constexpr std::uint8_t kPreamble = 0xD3;
constexpr std::size_t kHeaderSize = 3;
constexpr std::size_t kCrcSize = 3;

struct CrcTable {
  std::array<std::uint32_t, 256> entries{};
  CrcTable() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t crc = i << 16;
      for (int bit = 0; bit < 8; ++bit) {
        crc <<= 1;
        if (crc & 0x1000000) crc ^= 0x1864CFB;
      }
      entries[i] = crc & 0xFFFFFF;
    }
  }
};
const CrcTable kCrcTable;

// Big-endian bit fields, as RTCM packs them.
class BitReader {
 public:
  explicit BitReader(const std::uint8_t* bytes) : bytes_(bytes) {}
  std::uint64_t unsignedBits(unsigned count) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i, ++at_) {
      unsigned bit = (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u;
      value = (value << 1) | bit;
    }
    return value;
  }
  std::int64_t signedBits(unsigned count) {
    std::uint64_t value = unsignedBits(count);
    std::uint64_t sign = std::uint64_t{1} << (count - 1);
    return static_cast<std::int64_t>(value ^ sign) - static_cast<std::int64_t>(sign);
  }
  void skip(unsigned count) { at_ += count; }

 private:
  const std::uint8_t* bytes_;
  std::size_t at_ = 0;
};

unsigned messageType(const std::uint8_t* payload, std::size_t size) {
  if (size < 2) return 0;
  return (static_cast<unsigned>(payload[0]) << 4) | (payload[1] >> 4);
}

// The CRC register is linear: the register after bytes B started from c is
// the one started from 0 xor c times x^(8|B|) modulo the polynomial. So a
// candidate's CRC comes from the registers before and after it in a fixed
// number of steps, however long it claims to be.
struct ZeroBytePowers {
  std::array<std::uint32_t, 1024 + 3> entries{};
  ZeroBytePowers() {
    std::uint32_t power = 1;
    for (auto& entry : entries) {
      entry = power;
      power = ((power << 8) & 0xFFFFFF) ^ kCrcTable.entries[(power >> 16) & 0xFF];
    }
  }
};
const ZeroBytePowers kZeroBytePowers;

// crc times x^(8 * count), modulo the polynomial; count below 1027.
std::uint32_t crcShift(std::uint32_t crc, std::size_t count) {
  std::uint32_t factor = kZeroBytePowers.entries[count];
  std::uint32_t product = 0;
  for (int bit = 23; bit >= 0; --bit) {
    product <<= 1;
    if (product & 0x1000000) product ^= 0x1864CFB;
    if ((crc >> bit) & 1u) product ^= factor;
  }
  return product;
}

}  // namespace

std::uint32_t crc24q(const std::uint8_t* bytes, std::size_t size, std::uint32_t crc) {
  for (std::size_t i = 0; i < size; ++i)
    crc = ((crc << 8) & 0xFFFFFF) ^ kCrcTable.entries[((crc >> 16) ^ bytes[i]) & 0xFF];
  return crc;
}

std::optional<StationPoint> decodeStationPoint(const std::uint8_t* payload,
                                               std::size_t size) {
  unsigned type = messageType(payload, size);
  // 1005 is 152 bits, 1006 adds the 16-bit antenna height.
  std::size_t needed = type == 1005 ? 19 : type == 1006 ? 21 : 0;
  if (needed == 0 || size < needed) return std::nullopt;
  BitReader bits(payload);
  StationPoint point;
  point.messageType = static_cast<unsigned>(bits.unsignedBits(12));
  point.stationId = static_cast<unsigned>(bits.unsignedBits(12));
  bits.skip(6 + 4);  // ITRF year; GPS, GLONASS, Galileo, reference station
  point.x = static_cast<double>(bits.signedBits(38)) * 1e-4;
  bits.skip(2);  // single receiver oscillator, reserved
  point.y = static_cast<double>(bits.signedBits(38)) * 1e-4;
  bits.skip(2);  // quarter cycle indicator
  point.z = static_cast<double>(bits.signedBits(38)) * 1e-4;
  if (type == 1006) point.antennaHeight = static_cast<double>(bits.unsignedBits(16)) * 1e-4;
  return point;
}

void RtcmScanner::feed(const char* bytes, std::size_t size, TimePoint now) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes);
  if (restingUntil_) {
    if (now < *restingUntil_) {
      notLookedAt_ += size;
      return;
    }
    restingUntil_.reset();
    sinceFrame_ = 0;
  }
  std::size_t i = 0;
  while (i < size) {
    if (start_ == end_) {
      // Nothing pending: bytes up to the next 0xD3 are outside any frame
      // and need neither a copy nor the CRC.
      const void* found = std::memchr(in + i, kPreamble, size - i);
      std::size_t next = found ? static_cast<std::size_t>(
                                     static_cast<const std::uint8_t*>(found) - in)
                               : size;
      outside_ += next - i;
      sinceFrame_ += next - i;
      i = next;
      if (i == size || sinceFrame_ >= kNotRtcmBytes) break;
    }
    std::size_t count = std::min(size - i, kWindow - static_cast<std::size_t>(end_ - start_));
    take(in + i, count);
    i += count;
    settle(now);
    if (sinceFrame_ >= kNotRtcmBytes) break;
  }
  if (sinceFrame_ >= kNotRtcmBytes) {
    // Not RTCM, or not for now: looking would cost the stream for nothing.
    outside_ += end_ - start_;
    start_ = end_;
    restingUntil_ = now + kRest;
    notLookedAt_ += size - i;
  }
}

void RtcmScanner::take(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t crc = crc_;
  Ring& ring = ring_.get();
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t slot = static_cast<std::size_t>((end_ + k) % kWindow);
    ring.window[slot] = bytes[k];
    ring.crcBefore[slot] = crc;
    crc = ((crc << 8) & 0xFFFFFF) ^ kCrcTable.entries[((crc >> 16) ^ bytes[k]) & 0xFF];
  }
  crc_ = crc;
  end_ += count;
  crcBytes_ += count;
}

void RtcmScanner::settle(TimePoint now) {
  while (start_ < end_) {
    if (at(start_) != kPreamble) {
      notFrameByte();
      continue;
    }
    std::uint64_t have = end_ - start_;
    if (have < kHeaderSize) return;
    // The six bits above the length are reserved as zero: anything else
    // means this 0xD3 did not start a frame.
    std::uint8_t high = at(start_ + 1);
    if (high & 0xFC) {
      notFrameByte();
      continue;
    }
    std::size_t size = kHeaderSize + ((static_cast<std::size_t>(high & 0x03u) << 8) |
                                      at(start_ + 2)) + kCrcSize;
    if (have < size) return;
    ++checked_;
    std::uint64_t crcEnd = start_ + size - kCrcSize;
    std::uint32_t computed =
        ring_.made().crcBefore[crcEnd % kWindow] ^
        crcShift(ring_.made().crcBefore[start_ % kWindow], size - kCrcSize);
    std::uint32_t sent = (static_cast<std::uint32_t>(at(crcEnd)) << 16) |
                         (static_cast<std::uint32_t>(at(crcEnd + 1)) << 8) | at(crcEnd + 2);
    if (sent != computed) {
      // Its bytes after the 0xD3 may hold the start of a real frame.
      ++crcErrors_;
      notFrameByte();
      continue;
    }
    acceptFrame(size, now);
  }
}

void RtcmScanner::notFrameByte() {
  ++outside_;
  ++sinceFrame_;
  ++start_;
}

void RtcmScanner::acceptFrame(std::size_t size, TimePoint now) {
  std::size_t payloadSize = size - kHeaderSize - kCrcSize;
  // Only the payload's head is read: the type and, for 1005 and 1006, the
  // station point.
  std::array<std::uint8_t, 21> head{};
  std::size_t headSize = std::min(payloadSize, head.size());
  for (std::size_t k = 0; k < headSize; ++k) head[k] = at(start_ + kHeaderSize + k);
  start_ += size;
  sinceFrame_ = 0;
  ++frames_;
  if (payloadSize < 2) return;
  TypeCount& count = types_[messageType(head.data(), headSize)];
  if (count.frames == 0) count.first = now;
  count.last = now;
  ++count.frames;
  if (auto point = decodeStationPoint(head.data(), headSize)) station_ = point;
}

std::string formatDetails(const std::map<unsigned, RtcmScanner::TypeCount>& types) {
  std::string details;
  for (const auto& [type, count] : types) {
    if (!details.empty()) details += ',';
    details += std::to_string(type);
    if (count.frames < 2) continue;
    double seconds = std::chrono::duration<double>(count.last - count.first).count() /
                     static_cast<double>(count.frames - 1);
    // Whole seconds, as tables write them: faster than 1 Hz still reads 1.
    long interval = std::lround(seconds);
    details += '(' + std::to_string(interval < 1 ? 1 : interval) + ')';
  }
  return details;
}

std::string navigationSystems(const std::map<unsigned, RtcmScanner::TypeCount>& types) {
  struct System {
    const char* name;
    unsigned msmFirst;  // MSM1 of the system; MSM1..MSM7 follow
    unsigned legacyFirst;
    unsigned legacyLast;
  };
  static const System kSystems[] = {
      {"GPS", 1071, 1001, 1004}, {"GLO", 1081, 1009, 1012}, {"GAL", 1091, 0, 0},
      {"BDS", 1121, 0, 0},       {"QZS", 1111, 0, 0},       {"SBAS", 1101, 0, 0},
      {"IRS", 1131, 0, 0},
  };
  std::string systems;
  for (const System& system : kSystems) {
    bool seen = false;
    for (const auto& entry : types) {
      unsigned type = entry.first;
      if ((type >= system.msmFirst && type <= system.msmFirst + 6) ||
          (system.legacyFirst && type >= system.legacyFirst && type <= system.legacyLast))
        seen = true;
    }
    if (!seen) continue;
    if (!systems.empty()) systems += '+';
    systems += system.name;
  }
  return systems;
}

}  // namespace corvanel
