// What a rover that joins an RTCM stream starts with, so it can fix at once
// instead of waiting tens of seconds for the base's next station message:
// the latest station and descriptor messages, the whole frames of the last
// second and the start of the frame under way. Whole frames are also handed
// out as they complete, for a reader that must only ever get whole frames.
// Pure: the caller gives the time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvanel {

class StreamStart {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Frames older than this are not replayed: a correction a second late is
  // of little use, and one older does harm.
  static constexpr std::chrono::seconds kRecent{1};
  // Bytes without a good frame after which the stream is taken for not
  // RTCM, as the scanner judges it.
  static constexpr std::uint64_t kNotRtcmBytes = 64 * 1024;

  // The station's position (1005, 1006), antenna and receiver (1007, 1008,
  // 1033) and GLONASS biases (1230): what a rover needs before any
  // observation helps.
  static bool isStationMessage(unsigned type);

  // recentLimit: bytes of recent frames kept at most; 0 keeps none.
  explicit StreamStart(std::size_t recentLimit = 16384) : recentLimit_(recentLimit) {}

  // Follows the next bytes of the stream; the frames they complete are
  // appended, whole, to completed when it is given.
  void feed(const char* bytes, std::size_t size, TimePoint now,
            std::string* completed = nullptr);
  // A new base, or none: nothing of the old one may reach a rover.
  void clear();

  // Whether the stream is RTCM: a good frame came, and not a long run of
  // other bytes since.
  bool rtcm() const { return rtcm_; }
  // The latest station and descriptor messages, lowest type first.
  std::string stationFrames() const;
  // A new reader's first bytes: the station frames, the other whole frames
  // of the last second, then the frame under way, so that the live bytes
  // that follow continue it.
  std::string startFor(TimePoint now);
  std::size_t pendingBytes() const { return pending_.size() - pendingStart_; }

 private:
  struct Frame {
    TimePoint at;
    std::string bytes;
  };

  void settle(TimePoint now, std::string* completed);
  void takeFrame(std::size_t size, TimePoint now, std::string* completed);
  void skipByte();
  void dropOld(TimePoint now);

  std::size_t recentLimit_;
  // The bytes from the first one not yet decided on; always starts with a
  // frame's preamble when it is not empty.
  std::string pending_;
  std::size_t pendingStart_ = 0;
  bool rtcm_ = false;
  std::uint64_t sinceFrame_ = 0;
  std::map<unsigned, std::string> station_;
  // Oldest first; a vector, as an empty deque takes some 600 bytes of each
  // idle mountpoint. A second's frames are few, so trimming the front costs
  // little.
  std::vector<Frame> recent_;
  std::size_t recentBytes_ = 0;
};

}  // namespace corvanel
