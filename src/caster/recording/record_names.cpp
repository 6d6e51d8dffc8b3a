/*
 * Turns an hour count since 1970 into the relative path of a mountpoint's file, and reads the hour
 * back out of such a file name. Hours split into days and an hour of the day; two integer calendar
 * conversions, each the inverse of the other, link days to dates. Both directions must keep to one
 * name layout, or files written under it are no longer recognised.
 */
#include "caster/recording/record_names.h"

#include "protocol/mountpoint_name.h"

namespace corvanel {
namespace {

constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kHoursPerDay = 24;
constexpr std::string_view kSuffix = ".rtcm3";

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// The calendar date of a day count since 1970-01-01 (proleptic Gregorian),
// by arithmetic: gmtime is neither thread-safe nor the same call everywhere.
Civil civilFromDays(std::int64_t days) {
  // Moves day zero to 1 March of year 0. With years that begin in March the leap day comes last,
  // so one formula fits the month lengths.
  days += 719468;
  // Division rounds toward zero, so negative counts are shifted first to round down; dayOfEra then
  // stays within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Counts months from March: day 306 gives 1532 / 153 = 10, so January, and its day is 306 - 306
  // + 1 = 1.
  const unsigned shifted = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const unsigned month = shifted < 10 ? shifted + 3 : shifted - 9;
  const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
  return Civil{year, month, day};
}

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // January and February belong to the March-based year before, the reverse of the correction in
  // civilFromDays.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

std::string digits(std::int64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

std::optional<unsigned> number(std::string_view text) {
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

bool recordableName(std::string_view mountpoint) {
  // "." and ".." are names an operator may give, but as a folder they are
  // this one and the one above.
  return isMountpointName(mountpoint) && mountpoint != "." && mountpoint != "..";
}

std::int64_t hourOf(std::int64_t secondsSinceEpoch) {
  // Second -1 divides to hour 0 with remainder -1, so one is taken off and it falls in hour -1.
  const std::int64_t hour = secondsSinceEpoch / kSecondsPerHour;
  return secondsSinceEpoch % kSecondsPerHour < 0 ? hour - 1 : hour;
}

std::string hourFilePath(const std::string& mountpoint, std::int64_t hour) {
  // Rounds down before 1970 too: hour -1 gives day -24 / 24 = -1, and hour of day -1 + 24 = 23.
  const std::int64_t days = hour >= 0 ? hour / kHoursPerDay : (hour - kHoursPerDay + 1) / kHoursPerDay;
  const Civil date = civilFromDays(days);
  const std::string year = digits(date.year, 4);
  return mountpoint + "/" + year + "/" + mountpoint + "-" + year + digits(date.month, 2) +
         digits(date.day, 2) + "-" + digits(hour - days * kHoursPerDay, 2) +
         std::string(kSuffix);
}

std::optional<std::int64_t> hourOfFileName(std::string_view mountpoint,
                                           std::string_view name) {
  // MOUNT-YYYYMMDD-HH.rtcm3
  const std::size_t stamp = mountpoint.size() + 1;
  // The length is tested first, so the fixed offsets stay inside name. The 11 is eight date
  // digits, a dash and two hour digits.
  if (name.size() != stamp + 11 + kSuffix.size() ||
      name.substr(0, mountpoint.size()) != mountpoint || name[stamp - 1] != '-' ||
      name[stamp + 8] != '-' || name.substr(stamp + 11) != kSuffix)
    return std::nullopt;
  const std::optional<unsigned> year = number(name.substr(stamp, 4));
  const std::optional<unsigned> month = number(name.substr(stamp + 4, 2));
  const std::optional<unsigned> day = number(name.substr(stamp + 6, 2));
  const std::optional<unsigned> hour = number(name.substr(stamp + 9, 2));
  if (!year || !month || !day || !hour || *month < 1 || *month > 12 || *day < 1 ||
      *day > 31 || *hour > 23)
    return std::nullopt;
  return daysFromCivil(*year, *month, *day) * kHoursPerDay + *hour;
}

}  // namespace corvanel
