/*
 * Checks the CRC, the station decoder and RtcmScanner, which finds RTCM 3 frames in a byte stream
 * and keeps counts by message type, the last station point and totals of the bytes outside frames.
 * Streams are put together from built frames, damaged copies and repeatable noise, then fed whole,
 * cut in two or in small pieces, since the result must not depend on how the bytes arrive. Time is
 * passed in with each feed, so message intervals and the scanner's rest are tested without
 * waiting. The last two tests hold the scanner to limits on its work.
 */
#include "protocol/gnss/rtcm.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "protocol/gnss/rtcm_frames.h"

namespace corvanel {
namespace {

using namespace std::string_literals;
using testing::kStationX;
using testing::kStationY;
using testing::kStationZ;
using testing::stationFrame;
using testing::typedFrame;
using TimePoint = RtcmScanner::TimePoint;

// The 1005 example the RTCM 3 standard prints (station 2003), byte for byte.
const std::string kPublished1005 =
    "\xD3\x00\x13\x3E\xD7\xD3\x02\x02\x98\x0E\xDE\xEF\x34\xB4\xBD\x62\xAC\x09\x41"
    "\x98\x6F\x33\x36\x0B\x98"s;

// Keeps only the frame count of each type, so that a whole map can be compared with the expected
// one whatever else the scanner records for a type.
std::map<unsigned, std::uint64_t> counts(const RtcmScanner& scanner) {
  std::map<unsigned, std::uint64_t> result;
  for (const auto& [type, count] : scanner.types()) result[type] = count.frames;
  return result;
}

TEST(Rtcm, PublishedFrameChecksAndDecodes) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(kPublished1005.data());
  // The CRC covers the 3 header bytes and the 19-byte payload (0x13), which leaves out only the 3
  // bytes that hold the CRC itself.
  EXPECT_EQ(crc24q(bytes, kPublished1005.size() - 3), 0x360B98u);
  std::optional<StationPoint> point = decodeStationPoint(bytes + 3, 19);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->messageType, 1005u);
  EXPECT_EQ(point->stationId, 2003u);
  EXPECT_NEAR(point->x, 1114104.5999, 1e-6);
  EXPECT_NEAR(point->y, -4850729.7108, 1e-6);
  EXPECT_NEAR(point->z, 3975521.4643, 1e-6);
  // Too short for its type, or another type: no point.
  EXPECT_FALSE(decodeStationPoint(bytes + 3, 18));
  const std::string msm = typedFrame(1077, 1, 40);
  // 42 bytes are more than the 19 a 1005 needs, so it is the type that is refused here and not the
  // length.
  EXPECT_FALSE(decodeStationPoint(reinterpret_cast<const std::uint8_t*>(msm.data()) + 3, 42));
}

TEST(Rtcm, ScansStreamsHoweverTheyAreCut) {
  const std::string s1005 = stationFrame(1005, 17, kStationX, kStationY, kStationZ);
  const std::string s1006 = stationFrame(1006, 4095, -kStationX, kStationY, -kStationZ, 1.5);
  const std::string msm7 = typedFrame(1077, 17, 420);
  const std::string biases = typedFrame(1230, 17, 6);
  std::string badCrc = s1005;
  // This damages a payload byte, while badStation below has its stored CRC damaged; either way the
  // check must fail.
  badCrc[10] = static_cast<char>(badCrc[10] ^ 0x04);
  std::string badStation = stationFrame(1005, 99, 1, 2, 3);
  badStation.back() = static_cast<char>(badStation.back() ^ 0x01);
  const std::string empty = testing::rtcmFrame({});

  struct Case {
    const char* name;
    std::string stream;
    std::map<unsigned, std::uint64_t> types;
    std::uint64_t frames;
    std::uint64_t crcErrors;
    std::uint64_t outside;
    unsigned stationId;  // 0: none decoded
  };
  // In the banner case, 0xD3 followed by 0xFF or 0x40 has bits set where a frame header has zeros,
  // so it is skipped without a CRC error. The false start claims 2 payload bytes, 8 in all, and so
  // takes in the first 5 bytes of s1005; after its CRC fails, the search must resume just behind
  // its 0xD3 to find the real frame, leaving 3 bytes outside. The 20 bytes of the cut-off frame
  // are still undecided and count nowhere. The empty frame adds to frames but to no type.
  const Case cases[] = {
      {"frames back to back", s1005 + msm7 + biases + s1006,
       {{1005, 1}, {1077, 1}, {1230, 1}, {1006, 1}}, 4, 0, 0, 4095},
      {"a banner and noise between frames", "GNSS receiver v1.2\r\n" + s1005 +
           "\x00\xFF\xD3\xFF\x10"s + msm7 + "\xD3\x40"s + msm7,
       {{1005, 1}, {1077, 2}}, 3, 0, 20 + 5 + 2, 17},
      {"a bad CRC counts nothing from its frame", badCrc + msm7,
       {{1077, 1}}, 1, 1, 1 + s1005.size() - 1, 0},
      {"a station with a bad CRC keeps the last good one", s1005 + badStation,
       {{1005, 1}}, 1, 1, badStation.size(), 17},
      {"a false start reaching into a real frame is read again",
       "\xD3\x00\x02"s + s1005, {{1005, 1}}, 1, 1, 3, 17},
      {"a frame cut off at the end is not counted yet", msm7 + s1005.substr(0, 20),
       {{1077, 1}}, 1, 0, 0, 0},
      {"an empty frame is a frame without a type", empty + biases, {{1230, 1}}, 2, 0, 0, 0},
  };
  const TimePoint now{};
  for (const Case& c : cases) {
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      RtcmScanner scanner;
      scanner.feed(c.stream.data(), cut, now);
      scanner.feed(c.stream.data() + cut, c.stream.size() - cut, now);
      SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
      EXPECT_EQ(counts(scanner), c.types);
      EXPECT_EQ(scanner.frames(), c.frames);
      EXPECT_EQ(scanner.crcErrors(), c.crcErrors);
      EXPECT_EQ(scanner.bytesOutsideFrames(), c.outside);
      EXPECT_EQ(scanner.station() ? scanner.station()->stationId : 0u, c.stationId);
      if (HasFailure()) break;
    }
    // A cut in two tests one boundary at a time; here every header, payload and CRC is spread over
    // many feeds.
    RtcmScanner byteByByte;
    for (char byte : c.stream) byteByByte.feed(&byte, 1, now);
    EXPECT_EQ(counts(byteByByte), c.types) << c.name << ", byte by byte";
    EXPECT_EQ(byteByByte.bytesOutsideFrames(), c.outside) << c.name << ", byte by byte";
  }
}

TEST(Rtcm, StationPointSurvivesTheRoundTrip) {
  RtcmScanner scanner;
  // Negative coordinates test the sign of the 38-bit fields, whose unit is 0.1 mm. 3846360.3474 m
  // is 38463603474 units, more than 32 bits hold. Rounding costs at most half a unit, within the
  // tolerance.
  const std::string frame = stationFrame(1006, 4095, -kStationX, kStationY, -kStationZ, 1.5);
  scanner.feed(frame.data(), frame.size(), TimePoint{});
  ASSERT_TRUE(scanner.station());
  EXPECT_EQ(scanner.station()->messageType, 1006u);
  EXPECT_NEAR(scanner.station()->x, -kStationX, 1e-4);
  EXPECT_NEAR(scanner.station()->y, kStationY, 1e-4);
  EXPECT_NEAR(scanner.station()->z, -kStationZ, 1e-4);
  EXPECT_NEAR(scanner.station()->antennaHeight, 1.5, 1e-4);
}

TEST(Rtcm, FormatDetailsAndSystemsFromWhatCame) {
  RtcmScanner scanner;
  const std::string s1005 = stationFrame(1005, 1, kStationX, kStationY, kStationZ);
  const std::string gps = typedFrame(1077, 1, 100);
  const std::string glonass = typedFrame(1087, 1, 100);
  const std::string galileo = typedFrame(1097, 1, 100);
  const std::string beidou = typedFrame(1124, 1, 100);
  const std::string biases = typedFrame(1230, 1, 6);
  TimePoint start{};
  for (int second = 0; second <= 30; ++second) {
    // The few milliseconds of jitter must vanish in the rounded intervals. From second 0 to 30 the
    // 1005 comes 4 times, 10 s apart, and the 1097 16 times, 2 s apart.
    TimePoint now = start + std::chrono::seconds(second) + std::chrono::milliseconds(second % 3);
    std::string burst = gps + glonass;
    if (second % 10 == 0) burst += s1005;
    if (second % 2 == 0) burst += galileo;
    scanner.feed(burst.data(), burst.size(), now);
  }
  // Seen once, 1230 has no interval yet and is listed without one; in the fast scanner below it
  // repeats and gets a figure.
  scanner.feed(biases.data(), biases.size(), start);
  EXPECT_EQ(formatDetails(scanner.types()), "1005(10),1077(1),1087(1),1097(2),1230");
  EXPECT_EQ(navigationSystems(scanner.types()), "GPS+GLO+GAL");
  scanner.feed(beidou.data(), beidou.size(), start);
  EXPECT_EQ(navigationSystems(scanner.types()), "GPS+GLO+GAL+BDS");

  // Faster than 1 Hz still reads 1; legacy observations name their system;
  // messages without observations name none.
  RtcmScanner fast;
  const std::string legacyGlonass = typedFrame(1012, 1, 50);
  for (int tenth = 0; tenth < 20; ++tenth) {
    std::string burst = legacyGlonass + biases;
    fast.feed(burst.data(), burst.size(), start + std::chrono::milliseconds(100 * tenth));
  }
  EXPECT_EQ(formatDetails(fast.types()), "1012(1),1230(1)");
  EXPECT_EQ(navigationSystems(fast.types()), "GLO");
  RtcmScanner none;
  none.feed(s1005.data(), s1005.size(), start);
  EXPECT_EQ(navigationSystems(none.types()), "");
}

// Bytes no frame would hold on purpose, the same in every run.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The top byte is used
    // because the low bits of such a sequence repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// Appends whole patterns and trims the last one to size. The pattern must not be empty, or the
// loop would not end.
std::string repeated(const std::string& pattern, std::size_t size) {
  std::string bytes;
  while (bytes.size() < size) bytes += pattern;
  bytes.resize(size);
  return bytes;
}

// Whatever a base sends, the scanner runs each byte through the CRC at most
// once and checks at most one candidate frame per byte, and still finds
// every real frame where it is.
TEST(Rtcm, WorkPerByteStaysBoundedWhateverComes) {
  const std::string s1005 = stationFrame(1005, 17, kStationX, kStationY, kStationZ);
  const std::string msm7 = typedFrame(1077, 17, 420);
  // Each 0xD3 of these claims a frame of 979 bytes whose CRC then fails.
  const std::string preambles = repeated("\xD3\x03"s, 16 * 1024);

  struct Case {
    const char* name;
    std::string stream;
    std::map<unsigned, std::uint64_t> types;
  };
  // 0xD3 0x03 0xFF claims 1023 payload bytes, 1029 with header and CRC, far more than the two
  // station frames behind it. The 1100 zeros added below let that candidate fail, after which both
  // frames must still be found inside it.
  const Case cases[] = {
      {"fill bytes", std::string(20000, '\0') + s1005 + std::string(20000, '\xFF') + msm7,
       {{1005, 1}, {1077, 1}}},
      {"a preamble every other byte", preambles + s1005 + preambles + msm7,
       {{1005, 1}, {1077, 1}}},
      {"a length that runs past the end", msm7 + "\xD3\x03\xFF"s + s1005 + s1005,
       {{1077, 1}, {1005, 2}}},
      {"noise", noise(20000, 1) + msm7 + noise(20000, 2) + s1005 + msm7,
       {{1077, 2}, {1005, 1}}},
      {"real frames only", repeated(msm7 + s1005, 30 * (msm7.size() + s1005.size())),
       {{1077, 30}, {1005, 30}}},
  };
  const RtcmScanner::TimePoint now{};
  // The stream goes on after each case, so that a candidate frame near its
  // end is decided on.
  const std::string after(1100, '\0');
  for (const Case& c : cases) {
    const std::string stream = c.stream + after;
    // The list needs elements of one type, hence the explicit std::size_t. 1500 is longer than any
    // frame, 1 and 7 shorter than most.
    for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{7}, std::size_t{1500}}) {
      SCOPED_TRACE(std::string(c.name) + ", in pieces of " + std::to_string(piece));
      RtcmScanner scanner;
      for (std::size_t at = 0; at < stream.size(); at += piece)
        scanner.feed(stream.data() + at, std::min(piece, stream.size() - at), now);
      EXPECT_EQ(counts(scanner), c.types);
      // In the preamble case, computing a CRC afresh for each of the 8192 claims in one stretch
      // would take about 8 million bytes, against a stream of about 34000.
      EXPECT_LE(scanner.crcBytes(), stream.size());
      EXPECT_LE(scanner.candidatesChecked(), stream.size());
      EXPECT_FALSE(scanner.resting(now));
    }
  }
}

TEST(Rtcm, RestsAfterAStreamThatIsNotRtcmAndLooksAgainLater) {
  const std::string msm7 = typedFrame(1077, 17, 420);
  const RtcmScanner::TimePoint start{};
  RtcmScanner scanner;
  scanner.feed(msm7.data(), msm7.size(), start);
  const std::string junk = noise(RtcmScanner::kNotRtcmBytes + 100, 3);
  scanner.feed(junk.data(), junk.size(), start);
  EXPECT_TRUE(scanner.resting(start));
  EXPECT_LE(scanner.bytesNotLookedAt(), 2048u);
  // Each junk byte falls under exactly one of the two counters; the frame before it adds to
  // neither.
  EXPECT_EQ(scanner.bytesOutsideFrames() + scanner.bytesNotLookedAt(), junk.size());

  // Frames while it rests go by unseen; after the rest they count again.
  const auto later = start + RtcmScanner::kRest - std::chrono::seconds(1);
  const std::uint64_t notLookedAt = scanner.bytesNotLookedAt();
  scanner.feed(msm7.data(), msm7.size(), later);
  EXPECT_EQ(scanner.frames(), 1u);
  EXPECT_EQ(scanner.bytesNotLookedAt(), notLookedAt + msm7.size());
  // The rest is over at exactly start + kRest, so the bytes fed a second earlier must not have
  // prolonged it.
  const auto after = start + RtcmScanner::kRest;
  EXPECT_FALSE(scanner.resting(after));
  scanner.feed(msm7.data(), msm7.size(), after);
  EXPECT_EQ(scanner.frames(), 2u);

  // A frame just often enough keeps it looking, whatever lies between.
  RtcmScanner sparse;
  // A gap and the frame after it come to one byte less than kNotRtcmBytes. Five gaps together go
  // far past that limit, so the scanner stays awake only if each good frame starts the count
  // again.
  const std::string gap = noise(RtcmScanner::kNotRtcmBytes - msm7.size() - 1, 4);
  for (int i = 0; i < 5; ++i) {
    sparse.feed(gap.data(), gap.size(), start);
    sparse.feed(msm7.data(), msm7.size(), start);
  }
  EXPECT_FALSE(sparse.resting(start));
  EXPECT_EQ(sparse.frames(), 5u);
}

}  // namespace
}  // namespace corvanel
