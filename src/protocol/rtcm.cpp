/*
 * Picks RTCM 3 frames out of a byte stream, checks their CRC, counts them by message type and
 * keeps the latest station position. feed may be called with pieces cut anywhere, because the
 * candidate frame, its running CRC and the bytes awaiting replay stay in the scanner between
 * calls. When a candidate turns out false, reject drops only its first byte and queues the rest,
 * so a real frame starting inside it is still found. The functions at the end turn the counts by
 * type into text for the sourcetable.
 */
#include "protocol/rtcm.h"

#include <cmath>
#include <cstring>

namespace corvanel {
namespace {

constexpr std::uint8_t kPreamble = 0xD3;
constexpr std::size_t kHeaderSize = 3;
constexpr std::size_t kCrcSize = 3;

// Entry i is what byte i leaves in the 24-bit register after eight shifts. Entry 1 starts as
// 0x010000, reaches 0x1000000 on the eighth shift and becomes 0x864CFB; the constant's own top bit
// clears the one shifted out.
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
// Filled during static initialisation, so static initialisers in other files must not call crc24q.
const CrcTable kCrcTable;

// Big-endian bit fields, as RTCM packs them.
class BitReader {
 public:
  explicit BitReader(const std::uint8_t* bytes) : bytes_(bytes) {}
  // Nothing here checks for the end of the bytes: the caller must know the payload is long enough.
  // count may be at most 64.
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
    // Flipping the sign bit and subtracting it extends the sign: three bits 111 are 7, then 7 ^ 4
    // = 3, then 3 - 4 = -1. count must be at least 1.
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
  // The type is the first 12 bits: 0x3E 0xD0 gives 992 + 13 = 1005. Zero stands for a payload too
  // short to hold one.
  return (static_cast<unsigned>(payload[0]) << 4) | (payload[1] >> 4);
}

}  // namespace

// Passing an earlier result as crc continues it, so a frame checked in pieces gets the same value
// as in one go. A new frame starts from 0.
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
  // This length check is what lets BitReader run unchecked below. A longer payload is accepted and
  // its extra bytes ignored.
  if (needed == 0 || size < needed) return std::nullopt;
  BitReader bits(payload);
  StationPoint point;
  point.messageType = static_cast<unsigned>(bits.unsignedBits(12));
  point.stationId = static_cast<unsigned>(bits.unsignedBits(12));
  bits.skip(6 + 4);  // ITRF year; GPS, GLONASS, Galileo, reference station
  // Coordinates are sent in units of 0.1 mm, so 1e-4 makes them metres: 63781370000 becomes
  // 6378137.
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
  std::size_t i = 0;
  while (i < size) {
    // The body of a frame whose header is in goes in one piece, its CRC
    // computed over the piece; bytes between frames are skipped up to the
    // next 0xD3. Everything else goes byte by byte.
    if (replayAt_ == replayEnd_ && wanted_ != 0 && have_ >= kHeaderSize) {
      // wanted_ is above have_ while a frame is open, so count is at least 1 and the loop moves
      // on.
      std::size_t count = std::min(size - i, wanted_ - have_);
      std::size_t crcEnd = wanted_ - kCrcSize;
      // The CRC bytes must stay out of the sum. With wanted_ 8 and have_ 3, a piece of 4 bytes has
      // 2 checked; the last byte then arrives with have_ 7, past crcEnd 5, and none is.
      std::size_t checked = have_ < crcEnd ? std::min(count, crcEnd - have_) : 0;
      std::memcpy(frame_.data() + have_, in + i, count);
      crc_ = crc24q(in + i, checked, crc_);
      have_ += count;
      i += count;
      if (have_ == wanted_) {
        finishFrame(now);
        // A failed CRC leaves bytes to replay, and they came before the rest of the input, so they
        // go first.
        replayPending(now);
      }
      continue;
    }
    if (replayAt_ == replayEnd_ && have_ == 0) {
      const void* found = std::memchr(in + i, kPreamble, size - i);
      std::size_t start = found ? static_cast<std::size_t>(
                                      static_cast<const std::uint8_t*>(found) - in)
                                : size;
      outside_ += start - i;
      i = start;
      if (i == size) break;
    }
    step(in[i++], now);
    replayPending(now);
  }
}

// step can call reject, which refills replay_ and sets replayAt_ back to 0, so both indices are
// read afresh each round. It ends because each rejection discards one byte for good.
void RtcmScanner::replayPending(TimePoint now) {
  while (replayAt_ < replayEnd_) step(replay_[replayAt_++], now);
}

void RtcmScanner::step(std::uint8_t byte, TimePoint now) {
  if (have_ == 0) {
    if (byte != kPreamble) {
      ++outside_;
      return;
    }
    wanted_ = 0;
    crc_ = 0;
  }
  frame_[have_++] = byte;
  if (have_ == kHeaderSize) {
    // The six bits above the length are reserved as zero: anything else
    // means this 0xD3 did not start a frame.
    if (frame_[1] & 0xFC) return reject();
    // The length has 10 bits, so a frame is at most 3 + 1023 + 3 = 1029 bytes. Length bytes 0x00
    // 0x13 mean a payload of 19 and a frame of 25.
    wanted_ = kHeaderSize + (((frame_[1] & 0x03u) << 8) | frame_[2]) + kCrcSize;
  }
  // Header and payload enter the CRC, its own three bytes do not. While wanted_ is 0 the length is
  // still unknown, and testing that first keeps the subtraction from wrapping.
  if (wanted_ == 0 || have_ <= wanted_ - kCrcSize) {
    crc_ = crc24q(&byte, 1, crc_);
    return;
  }
  if (have_ == wanted_) finishFrame(now);
}

void RtcmScanner::reject() {
  ++outside_;  // the 0xD3
  // What is left to replay goes behind the candidate's own bytes; together
  // they are never more than one frame, since the candidate was read from
  // the replay itself or is the first.
  std::array<std::uint8_t, kMaxFrame> next;
  // For the candidate D3 FF D3, FF D3 is queued: FF then counts as outside and the second D3 opens
  // a new candidate.
  std::size_t count = have_ - 1;
  std::memcpy(next.data(), frame_.data() + 1, count);
  std::size_t left = replayEnd_ - replayAt_;
  if (count + left > next.size()) left = next.size() - count;
  std::memcpy(next.data() + count, replay_.data() + replayAt_, left);
  // Built in next first, because the bytes still to replay are read from replay_ itself.
  replay_ = next;
  replayAt_ = 0;
  replayEnd_ = count + left;
  have_ = 0;
}

void RtcmScanner::finishFrame(TimePoint now) {
  const std::uint8_t* crcBytes = frame_.data() + wanted_ - kCrcSize;
  std::uint32_t sent = (static_cast<std::uint32_t>(crcBytes[0]) << 16) |
                       (static_cast<std::uint32_t>(crcBytes[1]) << 8) | crcBytes[2];
  if (sent != crc_) {
    ++crcErrors_;
    return reject();
  }
  // Only the fill count is cleared; frame_ and wanted_ still describe this frame and are read
  // below.
  have_ = 0;
  ++frames_;
  const std::uint8_t* payload = frame_.data() + kHeaderSize;
  std::size_t payloadSize = wanted_ - kHeaderSize - kCrcSize;
  // A frame too short for a type still counts in frames_, but gets no entry in types_.
  if (payloadSize < 2) return;
  TypeCount& count = types_[messageType(payload, payloadSize)];
  if (count.frames == 0) count.first = now;
  count.last = now;
  ++count.frames;
  // Other message types decode to nothing and leave the last known position in place.
  if (auto point = decodeStationPoint(payload, payloadSize)) station_ = point;
}

std::string formatDetails(const std::map<unsigned, RtcmScanner::TypeCount>& types) {
  std::string details;
  for (const auto& [type, count] : types) {
    if (!details.empty()) details += ',';
    details += std::to_string(type);
    // One frame has no interval, so just its type is written; this also keeps the divisor below
    // from being zero. Three frames over 20 seconds have two gaps and give "(10)".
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
  // The order of kSystems, not of the message types, sets the order of the names, and each appears
  // at most once: 1087 and 1004 give "GPS+GLO".
  for (const System& system : kSystems) {
    bool seen = false;
    for (const auto& entry : types) {
      unsigned type = entry.first;
      // 1077 is 1071 + 6, the last MSM type of GPS. A legacyFirst of 0 means the system has no
      // legacy range here.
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
