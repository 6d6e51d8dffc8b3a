/*
 * Runs NMEA sentences through parseNmea one at a time, then through NmeaReader as a byte stream.
 * The first test is a table: the result code is compared first, and the fix fields only where the
 * result is gga. The second splits one mixed stream at every position and expects the same
 * counters and last fix each time, so the reader must carry an unfinished line from one feed to
 * the next. Both build their input with sealed, which adds a matching checksum, so that a refusal
 * comes from the field under test.
 */
#include "protocol/gnss/nmea.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace corvanel {
namespace {

// The sentence with its checksum appended: "$" body "*hh".
std::string sealed(const std::string& body) {
  // The checksum is the XOR of the characters between "$" and "*", both left out. An XOR of bytes
  // stays below 256, so two hex digits and the terminating zero fill the four-byte buffer exactly.
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char checksum[4];
  std::snprintf(checksum, sizeof checksum, "%02X", sum);
  return "$" + body + "*" + checksum;
}

// str2str's sentence for -p 35.681200 139.767100 40 (from a real run).
const std::string kStr2strGga =
    "$GNGGA,053913.11,3540.8720000,N,13946.0260000,E,1,00,1.0,2.300,M,37.700,M,0.0,0000*50";

TEST(Nmea, ReadsGgaAndRefusesWhatIsMalformed) {
  struct Case {
    const char* name;
    std::string sentence;
    NmeaResult result;
    GgaFix fix;  // when the result is gga
  };
  // Expected values are worked out from the text: 3540.872 is 35 degrees and 40.872 minutes, 35 +
  // 40.872 / 60 = 35.6812. Height is altitude plus geoid separation, 2.3 + 37.7 = 40.0 and -450 +
  // 20 = -430; an empty separation adds nothing. South and west turn negative. The lower-case case
  // carries its checksum written out, because sealed prints upper-case digits.
  const Case cases[] = {
      {"str2str's sentence", kStr2strGga, NmeaResult::gga,
       {1, 0, true, 35.6812, 139.7671, 40.0}},
      {"RTK fixed, south and west, no geoid separation",
       sealed("GPGGA,120000.00,3351.4080,S,15112.9180,W,4,12,0.6,15.2,M,,M,1.0,0001"),
       NmeaResult::gga, {4, 12, true, -33.8568, -151.2153, 15.2}},
      {"below sea level", sealed("GNGGA,1,3130.0000,N,03530.0000,E,5,08,1.0,-450.0,M,20.0,M,,"),
       NmeaResult::gga, {5, 8, true, 31.5, 35.5, -430.0}},
      {"lower-case checksum digits",
       "$GPGGA,8,3540.872,N,13946.026,E,1,05,1.0,2.3,M,37.7,M,,*7e", NmeaResult::gga,
       {1, 5, true, 35.6812, 139.7671, 40.0}},
      {"no fix yet: empty position", sealed("GPGGA,000001.00,,,,,0,00,99.99,,,,,,"),
       NmeaResult::gga, {0, 0, false, 0, 0, 0}},
      {"another sentence", sealed("GPRMC,053913.11,A,3540.872,N,13946.026,E,0.0,0.0,151226,,,A"),
       NmeaResult::otherSentence, {}},
      {"one bit off", kStr2strGga.substr(0, 20) + "1" + kStr2strGga.substr(21),
       NmeaResult::badChecksum, {}},
      {"no checksum", kStr2strGga.substr(0, kStr2strGga.size() - 3), NmeaResult::malformed, {}},
      {"checksum not hex", kStr2strGga.substr(0, kStr2strGga.size() - 2) + "G0",
       NmeaResult::malformed, {}},
      {"no dollar", kStr2strGga.substr(1), NmeaResult::malformed, {}},
      {"minutes past 60", sealed("GPGGA,1,3560.0000,N,13946.026,E,1,05,1.0,2.3,M,37.7,M,,"),
       NmeaResult::malformed, {}},
      {"latitude past 90", sealed("GPGGA,1,9100.0000,N,13946.026,E,1,05,1.0,2.3,M,37.7,M,,"),
       NmeaResult::malformed, {}},
      {"degrees digits missing", sealed("GPGGA,1,540.872,N,13946.026,E,1,05,1.0,2.3,M,37.7,M,,"),
       NmeaResult::malformed, {}},
      {"hemisphere not N or S", sealed("GPGGA,1,3540.872,E,13946.026,E,1,05,1.0,2.3,M,37.7,M,,"),
       NmeaResult::malformed, {}},
      {"letters in the altitude", sealed("GPGGA,1,3540.872,N,13946.026,E,1,05,1.0,2e3,M,37.7,M,,"),
       NmeaResult::malformed, {}},
      {"fix quality not a digit", sealed("GPGGA,1,3540.872,N,13946.026,E,x,05,1.0,2.3,M,37.7,M,,"),
       NmeaResult::malformed, {}},
      {"too few fields", sealed("GPGGA,1,3540.872,N,13946.026,E,1"), NmeaResult::malformed, {}},
      {"too many fields", sealed("GPGGA,1,3540.872,N,13946.026,E,1,05,1.0,2.3,M,37.7,M,,,,,,"),
       NmeaResult::malformed, {}},
  };
  for (const Case& c : cases) {
    GgaFix fix;
    // No case expects quality 77, so finding it afterwards shows that parseNmea left the fix
    // untouched.
    fix.quality = 77;
    EXPECT_EQ(parseNmea(c.sentence, fix), c.result) << c.name;
    if (c.result != NmeaResult::gga) {
      EXPECT_EQ(fix.quality, 77) << c.name << ": a refused sentence sets nothing";
      continue;
    }
    EXPECT_EQ(fix.quality, c.fix.quality) << c.name;
    EXPECT_EQ(fix.satellites, c.fix.satellites) << c.name;
    EXPECT_EQ(fix.hasPosition, c.fix.hasPosition) << c.name;
    EXPECT_NEAR(fix.latitude, c.fix.latitude, 1e-7) << c.name;
    EXPECT_NEAR(fix.longitude, c.fix.longitude, 1e-7) << c.name;
    EXPECT_NEAR(fix.height, c.fix.height, 1e-6) << c.name;
  }
}

TEST(Nmea, ReaderFollowsSentencesCutAnywhere) {
  const std::string good = kStr2strGga + "\r\n";
  // Three GGA sentences count: the two good ones and the one without a position. The garbled line
  // sums to 01, not 00. The GPGSV and the empty line raise no counter, and a bare "\n" ends a line
  // as well as "\r\n" does. The good sentence has to come last, or lastFix would hold no position.
  const std::string stream = good + "$GPGGA,garbled*00\r\n" + sealed("GPGSV,1,1,00") + "\n" +
                             std::string(300, 'x') + "\r\n" + "\r\n" +
                             sealed("GPGGA,000001.00,,,,,0,00,99.99,,,,,,") + "\r\n" + good;
  const NmeaReader::TimePoint at{std::chrono::seconds(7)};
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    NmeaReader reader;
    reader.feed(stream.data(), cut, at);
    reader.feed(stream.data() + cut, stream.size() - cut, at);
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_EQ(reader.ggaSentences(), 3u);
    EXPECT_EQ(reader.checksumErrors(), 1u);
    EXPECT_EQ(reader.malformed(), 1u);  // the 300-byte line
    ASSERT_TRUE(reader.lastFix());
    EXPECT_TRUE(reader.lastFix()->hasPosition);
    EXPECT_EQ(reader.lastFixAt(), at);
    if (HasFailure()) break;
  }
  // A bad checksum changes no figure: the last good fix stands.
  NmeaReader reader;
  // Only the last checksum digit changes, *50 to *51. The later feed time would show in lastFixAt
  // if the sentence were taken.
  const std::string bad = kStr2strGga.substr(0, kStr2strGga.size() - 1) + "1\r\n";
  reader.feed(good.data(), good.size(), at);
  reader.feed(bad.data(), bad.size(), at + std::chrono::seconds(1));
  EXPECT_EQ(reader.lastFixAt(), at);
  EXPECT_NEAR(reader.lastFix()->latitude, 35.6812, 1e-7);
}

}  // namespace
}  // namespace corvanel
