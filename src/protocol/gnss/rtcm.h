// RTCM 3 frames in a byte stream, followed without changing or holding back
// a byte: the scanner only looks at what the caster forwards. Frames are
// 0xD3, six zero bits and a 10-bit payload length, the payload, and a
// CRC-24Q over all of that. Pure: the caller gives the time.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace corvanel {

// CRC-24Q (polynomial 0x1864CFB, initial value 0) over size bytes, carried
// on from crc so a frame can be checked as it arrives in pieces.
std::uint32_t crc24q(const std::uint8_t* bytes, std::size_t size,
                     std::uint32_t crc = 0);

// The station's antenna reference point, as 1005 and 1006 give it.
struct StationPoint {
  unsigned stationId = 0;
  // Earth-centred, earth-fixed, in metres.
  double x = 0;
  double y = 0;
  double z = 0;
  // Only 1006 carries it; 0 for 1005.
  double antennaHeight = 0;
  unsigned messageType = 0;
};

// The station point in a 1005 or 1006 payload (the bytes between the length
// and the CRC); nothing for another type or a payload too short for it.
std::optional<StationPoint> decodeStationPoint(const std::uint8_t* payload,
                                               std::size_t size);

class RtcmScanner {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct TypeCount {
    std::uint64_t frames = 0;
    TimePoint first;
    TimePoint last;
  };

  // Bytes without a good frame after which the stream is taken for not
  // RTCM, and how long the scanner then rests before it looks again.
  static constexpr std::uint64_t kNotRtcmBytes = 64 * 1024;
  static constexpr std::chrono::seconds kRest{60};

  // Follows the next bytes of the stream, seen at now.
  void feed(const char* bytes, std::size_t size, TimePoint now);

  // Frames with a good CRC, by message type (a frame too short to carry a
  // type is counted in frames() only).
  const std::map<unsigned, TypeCount>& types() const { return types_; }
  std::uint64_t frames() const { return frames_; }
  // Candidate frames whose CRC did not match: none of their figures count.
  std::uint64_t crcErrors() const { return crcErrors_; }
  // Bytes that were not part of a good frame (a firmware banner, noise).
  std::uint64_t bytesOutsideFrames() const { return outside_; }
  const std::optional<StationPoint>& station() const { return station_; }
  // While the stream is taken for not RTCM: its bytes are not looked at
  // until the rest ends (and are counted in neither figure above).
  bool resting(TimePoint now) const { return restingUntil_ && now < *restingUntil_; }
  std::uint64_t bytesNotLookedAt() const { return notLookedAt_; }
  // The work done: bytes run through the CRC and candidate frames checked,
  // each check a fixed amount of work whatever the frame's length.
  std::uint64_t crcBytes() const { return crcBytes_; }
  std::uint64_t candidatesChecked() const { return checked_; }

 private:
  // Longest frame: 3 header bytes, 1023 payload bytes, 3 CRC bytes.
  static constexpr std::size_t kMaxFrame = 3 + 1023 + 3;
  // The bytes from the first one not yet decided on, as a ring: a candidate
  // that fails moves the start on by one byte, nothing is shifted.
  static constexpr std::size_t kWindow = 2048;
  static_assert(kWindow >= kMaxFrame && (kWindow & (kWindow - 1)) == 0);

  void take(const std::uint8_t* bytes, std::size_t count);
  void settle(TimePoint now);
  // Only once bytes were taken, which made the ring.
  std::uint8_t at(std::uint64_t position) const {
    return ring_.made().window[position % kWindow];
  }
  void acceptFrame(std::size_t size, TimePoint now);
  void notFrameByte();

  struct Ring {
    std::array<std::uint8_t, kWindow> window{};
    // The CRC register before each byte of the window, carried on over the
    // whole stream: a candidate's CRC comes from the registers at its ends.
    std::array<std::uint32_t, kWindow> crcBefore{};
  };
  // Made with the stream's first byte: a declared mountpoint that never
  // had a base (thousands, on a large caster) holds 10 KiB less. A copy
  // is a copy of the ring, so the copied scanner goes on alike.
  class LazyRing {
   public:
    LazyRing() = default;
    LazyRing(const LazyRing& other)
        : ring_(other.ring_ ? std::make_unique<Ring>(*other.ring_) : nullptr) {}
    LazyRing& operator=(const LazyRing& other) {
      if (this != &other) ring_ = other.ring_ ? std::make_unique<Ring>(*other.ring_) : nullptr;
      return *this;
    }
    LazyRing(LazyRing&&) noexcept = default;
    LazyRing& operator=(LazyRing&&) noexcept = default;
    ~LazyRing() = default;
    Ring& get() {
      if (!ring_) ring_ = std::make_unique<Ring>();
      return *ring_;
    }
    const Ring& made() const { return *ring_; }

   private:
    std::unique_ptr<Ring> ring_;
  };
  LazyRing ring_;
  std::uint32_t crc_ = 0;   // the register after the last byte taken
  std::uint64_t start_ = 0;  // stream position of the first undecided byte
  std::uint64_t end_ = 0;    // stream position after the last byte taken
  std::uint64_t sinceFrame_ = 0;  // bytes decided on since the last good frame
  std::optional<TimePoint> restingUntil_;
  std::map<unsigned, TypeCount> types_;
  std::uint64_t frames_ = 0;
  std::uint64_t crcErrors_ = 0;
  std::uint64_t outside_ = 0;
  std::uint64_t notLookedAt_ = 0;
  std::uint64_t crcBytes_ = 0;
  std::uint64_t checked_ = 0;
  std::optional<StationPoint> station_;
};

// The sourcetable's format details from what the stream carried: each
// message type with its interval in whole seconds, e.g. "1005(10),1077(1)";
// a type seen only once has no interval yet.
std::string formatDetails(const std::map<unsigned, RtcmScanner::TypeCount>& types);

// The sourcetable's navigation systems from the observation messages seen
// (MSM and the legacy GPS and GLONASS ones), e.g. "GPS+GLO+GAL"; empty
// when there were none.
std::string navigationSystems(const std::map<unsigned, RtcmScanner::TypeCount>& types);

}  // namespace corvanel
