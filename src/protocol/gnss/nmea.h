// NMEA GGA sentences as rovers send them upstream: position and fix
// quality. A sentence counts only when its checksum matches and every field
// read from it is well formed. Pure: the caller gives the time.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

struct GgaFix {
  // 0 no fix, 1 GPS, 2 DGPS, 4 RTK fixed, 5 RTK float, ... as sent.
  int quality = 0;
  int satellites = 0;
  // A sentence without a fix has no position.
  bool hasPosition = false;
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
  // Above the ellipsoid: the altitude plus the geoid separation.
  double height = 0;
};

enum class NmeaResult { gga, otherSentence, badChecksum, malformed };

// One sentence without its line end ("$GPGGA,...*hh"); the fix when the
// result is gga.
NmeaResult parseNmea(std::string_view sentence, GgaFix& fix);

// Sentences from a byte stream that may cut them anywhere.
class NmeaReader {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  void feed(const char* bytes, std::size_t size, TimePoint now);

  std::uint64_t ggaSentences() const { return gga_; }
  std::uint64_t checksumErrors() const { return checksumErrors_; }
  // Lines that were no sentence: too long, no checksum, a bad field.
  std::uint64_t malformed() const { return malformed_; }
  // The latest good GGA and when it came.
  const std::optional<GgaFix>& lastFix() const { return lastFix_; }
  TimePoint lastFixAt() const { return lastFixAt_; }
  // The latest good GGA sentence as it came, without its line end: what a
  // relayed mountpoint passes on to the caster it pulls from.
  std::string_view lastGgaSentence() const {
    return std::string_view(lastGga_.data(), lastGgaSize_);
  }

 private:
  void endLine(TimePoint now);

  // NMEA allows 82 characters a sentence; some receivers write more digits.
  std::array<char, 128> line_{};
  std::size_t used_ = 0;
  bool overlong_ = false;
  std::uint64_t gga_ = 0;
  std::uint64_t checksumErrors_ = 0;
  std::uint64_t malformed_ = 0;
  std::optional<GgaFix> lastFix_;
  TimePoint lastFixAt_;
  std::array<char, 128> lastGga_{};
  std::size_t lastGgaSize_ = 0;
};

// A GGA sentence for a fixed point, with its checksum and CR LF, for a
// caster that picks or computes a stream from the rover's position. The
// height is above the ellipsoid, sent as altitude with a zero geoid
// separation; the time is UTC seconds of the day.
std::string ggaSentenceFor(double latitude, double longitude, double height,
                           long secondsOfDay);

}  // namespace corvanel
