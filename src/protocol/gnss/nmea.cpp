/*
 * Reads GGA sentences out of a byte stream and writes them for a given point. The reader gathers
 * bytes into a fixed line buffer, and each line end hands the line to the parser, whose result
 * decides which counter moves and whether the latest fix and its text are replaced. The parser
 * checks the frame and checksum first, then splits the fields, then reads them, so a damaged line
 * never changes the latest fix. The writer uses the same field layout and checksum, so its
 * sentences can be read back here.
 */
#include "protocol/gnss/nmea.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvanel {
namespace {

std::optional<unsigned> hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return std::nullopt;
}

// A plain decimal number: digits with at most one point, a leading minus
// where allowed. Nothing for anything else (exponents, blanks, "nan").
std::optional<double> number(std::string_view text, bool mayBeNegative) {
  bool negative = false;
  if (mayBeNegative && !text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  double whole = 0;
  double scale = 0;  // 0 before the point
  bool digits = false;
  for (char c : text) {
    if (c == '.') {
      // A scale other than 0 means a point was already seen, so "1.2.3" is refused.
      if (scale != 0) return std::nullopt;
      scale = 1;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    if (scale == 0) {
      whole = whole * 10 + (c - '0');
    } else {
      // Each digit after the point weighs a tenth of the one before: in "12.5" the scale goes from
      // 1 to 0.1 and the 5 adds 0.5.
      scale /= 10;
      whole += (c - '0') * scale;
    }
  }
  // Refuses a lone "." or "-", which would otherwise read as 0.
  if (!digits) return std::nullopt;
  return negative ? -whole : whole;
}

// "ddmm.mmmm" or "dddmm.mmmm" and its hemisphere letter, as signed degrees.
std::optional<double> angle(std::string_view text, std::string_view hemisphere,
                            std::size_t degreeDigits, double limit, char positive,
                            char negative) {
  if (hemisphere.size() != 1 || (hemisphere[0] != positive && hemisphere[0] != negative))
    return std::nullopt;
  std::size_t point = text.find('.');
  if (point == std::string_view::npos) point = text.size();
  // Exactly two minute digits must stand before the point, which fixes where the degrees end.
  // "4807.038" with two degree digits has its point at 4 and splits into 48 and 07.038, giving 48
  // + 7.038 / 60 = 48.1173 degrees. It also keeps both substr calls within the text.
  if (point != degreeDigits + 2) return std::nullopt;
  std::optional<double> degrees = number(text.substr(0, degreeDigits), false);
  std::optional<double> minutes = number(text.substr(degreeDigits), false);
  if (!degrees || !minutes || *minutes >= 60) return std::nullopt;
  double value = *degrees + *minutes / 60;
  if (value > limit) return std::nullopt;
  return hemisphere[0] == negative ? -value : value;
}

std::optional<int> smallInteger(std::string_view text) {
  // Three digits at most, so the value stays below 1000 and cannot overflow.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

NmeaResult parseNmea(std::string_view sentence, GgaFix& fix) {
  if (sentence.size() < 4 || sentence.front() != '$') return NmeaResult::malformed;
  std::size_t star = sentence.rfind('*');
  // Exactly two characters must follow the star, so the line end has to be removed before the
  // call.
  if (star == std::string_view::npos || star + 3 != sentence.size())
    return NmeaResult::malformed;
  std::optional<unsigned> high = hexDigit(sentence[star + 1]);
  std::optional<unsigned> low = hexDigit(sentence[star + 2]);
  if (!high || !low) return NmeaResult::malformed;
  unsigned sum = 0;
  // The checksum is the XOR of what lies between the dollar sign and the star, both left out.
  for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
  if (sum != (*high << 4 | *low)) return NmeaResult::badChecksum;

  std::string_view body = sentence.substr(1, star - 1);
  std::array<std::string_view, 15> fields;
  std::size_t count = 0;
  for (std::size_t at = 0;;) {
    std::size_t comma = body.find(',', at);
    // Tested before the store, so a sixteenth field cannot be written past the array.
    if (count == fields.size()) return NmeaResult::malformed;
    fields[count++] = body.substr(at, comma - at);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  // "GPGGA", "GNGGA" and the like: any talker.
  if (fields[0].size() != 5 || fields[0].substr(2) != "GGA") return NmeaResult::otherSentence;
  // The altitude is field 9, so ten fields are the least that can be read; the geoid separation in
  // field 11 may be absent and then counts as 0.
  if (count < 10) return NmeaResult::malformed;
  // Filled apart from the caller's fix, which stays untouched unless the whole sentence is good.
  GgaFix read;
  std::optional<int> quality = smallInteger(fields[6]);
  if (!quality || *quality > 9) return NmeaResult::malformed;
  read.quality = *quality;
  if (!fields[7].empty()) {
    std::optional<int> satellites = smallInteger(fields[7]);
    if (!satellites) return NmeaResult::malformed;
    read.satellites = *satellites;
  }
  // Without a fix the position fields are not read at all, so they may be empty and the sentence
  // is still a GGA.
  if (read.quality != 0) {
    std::optional<double> latitude = angle(fields[2], fields[3], 2, 90, 'N', 'S');
    std::optional<double> longitude = angle(fields[4], fields[5], 3, 180, 'E', 'W');
    std::optional<double> altitude = number(fields[9], true);
    if (!latitude || !longitude || !altitude) return NmeaResult::malformed;
    double separation = 0;
    if (count > 11 && !fields[11].empty()) {
      std::optional<double> geoid = number(fields[11], true);
      if (!geoid) return NmeaResult::malformed;
      separation = *geoid;
    }
    read.hasPosition = true;
    read.latitude = *latitude;
    read.longitude = *longitude;
    read.height = *altitude + separation;
  }
  fix = read;
  return NmeaResult::gga;
}

void NmeaReader::feed(const char* bytes, std::size_t size, TimePoint now) {
  for (std::size_t i = 0; i < size; ++i) {
    char c = bytes[i];
    if (c == '\n' || c == '\r') {
      endLine(now);
      continue;
    }
    // A full buffer drops the rest of the line, which endLine then counts once as malformed. A
    // line of exactly 128 characters still fits.
    if (used_ == line_.size()) {
      overlong_ = true;
      continue;
    }
    line_[used_++] = c;
  }
}

void NmeaReader::endLine(TimePoint now) {
  std::string_view line(line_.data(), used_);
  bool overlong = overlong_;
  // Reset before parsing so that every return below leaves the reader ready for the next line. The
  // view stays good, as the buffer's characters are not changed until the next feed.
  used_ = 0;
  overlong_ = false;
  if (line.empty() && !overlong) return;  // the LF of a CR LF
  if (overlong) {
    ++malformed_;
    return;
  }
  GgaFix fix;
  switch (parseNmea(line, fix)) {
    case NmeaResult::gga:
      ++gga_;
      lastFix_ = fix;
      lastFixAt_ = now;
      // Copied because the next line overwrites the buffer; both arrays hold 128 characters, so
      // any line fits.
      std::copy(line.begin(), line.end(), lastGga_.begin());
      lastGgaSize_ = line.size();
      break;
    case NmeaResult::otherSentence:
      break;
    case NmeaResult::badChecksum:
      ++checksumErrors_;
      break;
    case NmeaResult::malformed:
      ++malformed_;
      break;
  }
}

namespace {

// DDMM.MMMMMMM with the degrees' width given: 7 decimals of a minute are
// about 2 mm, finer than any stream picks its base by.
std::string nmeaAngle(double degrees, int degreeDigits) {
  double whole = std::floor(degrees);
  double minutes = (degrees - whole) * 60;
  // 59.99999999 minutes would print as 60.0000000.
  if (minutes >= 59.99999995) {
    whole += 1;
    minutes = 0;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%0*d%010.7f", degreeDigits, static_cast<int>(whole),
                minutes);
  return text;
}

}  // namespace

std::string ggaSentenceFor(double latitude, double longitude, double height,
                           long secondsOfDay) {
  // The remainder of a negative number is negative, so a day is added and the remainder taken
  // again: -1 becomes 86399, sent as 235959.00.
  secondsOfDay = ((secondsOfDay % 86400) + 86400) % 86400;
  char time[16];
  std::snprintf(time, sizeof time, "%02ld%02ld%02ld.00", secondsOfDay / 3600,
                secondsOfDay / 60 % 60, secondsOfDay % 60);
  char altitude[32];
  std::snprintf(altitude, sizeof altitude, "%.3f", height);
  // Fix quality 1 with 12 satellites: some casters ignore a position
  // reported without a fix.
  std::string body = std::string("GPGGA,") + time + "," +
                     nmeaAngle(std::fabs(latitude), 2) + (latitude < 0 ? ",S," : ",N,") +
                     nmeaAngle(std::fabs(longitude), 3) + (longitude < 0 ? ",W," : ",E,") +
                     "1,12,1.0," + altitude + ",M,0.000,M,,";
  // Taken over the body before the dollar sign and the star are added, as parseNmea expects.
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "*%02X\r\n", sum);
  return "$" + body + checksum;
}

}  // namespace corvanel
