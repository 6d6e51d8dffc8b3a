/*
 * Checks how a mountpoint's name and an hour become the path of a recording, and how the hour is
 * read back from the file's name. Each test walks a table of inputs and prints the one that fails.
 * The two directions are checked on the same cases, because the recorder writes by one and
 * clean-up deletes by the other.
 */
#include "caster/recording/record_names.h"

#include <gtest/gtest.h>

namespace corvanel {
namespace {

TEST(RecordNames, OnlyPlainNamesMayBecomePaths) {
  struct Case {
    std::string name;
    bool recordable;
  };
  // The runs of 100 and 101 letters hold the length limit from both sides. The NUL case gives its
  // length, since a plain literal would end at the allowed name "a".
  const Case cases[] = {
      {"MOUNT", true},
      {"Base_01.rtcm-3", true},
      {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"...", true},  // a name, not a step up
      {"../etc", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:", false},
      {"a b", false},
      {std::string("a\0b", 3), false},
      {"caf\xc3\xa9", false},
      {"a\nb", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(recordableName(c.name), c.recordable) << c.name;
}

TEST(RecordNames, HourFilesAreNamedForTheirUtcHour) {
  struct Case {
    std::int64_t seconds;
    std::string path;
  };
  const Case cases[] = {
      {0, "M/1970/M-19700101-00.rtcm3"},
      {1797375599, "M/2026/M-20261215-22.rtcm3"},  // 22:59:59
      {1797375600, "M/2026/M-20261215-23.rtcm3"},  // 23:00:00
      {1798761599, "M/2026/M-20261231-23.rtcm3"},  // the year's last second
      {1798761600, "M/2027/M-20270101-00.rtcm3"},
      {1709164800, "M/2024/M-20240229-00.rtcm3"},  // a leap day
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hourFilePath("M", hourOf(c.seconds)), c.path) << c.seconds;
    // Clean-up reads the hour back from the name.
    const std::string name = c.path.substr(c.path.rfind('/') + 1);
    EXPECT_EQ(hourOfFileName("M", name), hourOf(c.seconds)) << name;
  }
}

TEST(RecordNames, OtherFilesAreNotTakenForHourFiles) {
  // Most differ from the valid M-20261215-22.rtcm3 in one place, such as hour 24 or month 13.
  for (const char* name :
       {"M-20261215-22.rtcm3.bak", "N-20261215-22.rtcm3", "M-20261215-24.rtcm3",
        "M-20261315-22.rtcm3", "M-2026121x-22.rtcm3", "M-20261215_22.rtcm3",
        "MM-20261215-22.rtcm3", "notes.txt", ""})
    EXPECT_EQ(hourOfFileName("M", name), std::nullopt) << name;
}

}  // namespace
}  // namespace corvanel
