// Each account's usage per UTC day: split at midnight, kept 31 days, shown
// as CSV, and written to and read back from the state file, which is
// refused whole when it is cut short or not ours.
#include <gtest/gtest.h>

#include "caster/accounts/plans/account_rules.h"
#include "caster/accounts/plans/usage.h"

namespace corvanel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// endOfUtcDay gives the midnight after the day, so a day's length comes off to reach its start.
// With second 86340 the result is 23:59:00 on that day.
SystemClock::time_point at(std::string_view day, int second = 0) {
  return SystemClock::time_point(seconds(*endOfUtcDay(day) - 86400 + second));
}
// The key under which a book files a day's usage for an account.
std::int64_t dayNumber(std::string_view day) { return utcDayNumber(at(day)); }

// The 150 seconds of the first link split into 60000 ms before midnight and 90000 ms after. Its
// 5000 bytes are not shared out: they all go to the day on which the interval ends.
TEST(Usage, TimeIsSplitAtUtcMidnightAndBytesGoToTheDayTheyWereBilled) {
  UsageBook book;
  // 23:59:00 on the 14th to 00:01:30 on the 15th, 5000 bytes.
  book.add("ann", 5000, at("2027-01-14", 86340), at("2027-01-15", 90));
  // Two parts of a second, 400 and 700 ms, must add up to 1100. Rounding each down to whole
  // seconds would lose both. The second has no bytes, yet its time still counts.
  book.add("ann", 100, at("2027-01-15", 90), at("2027-01-15", 90) + milliseconds(400));
  book.add("ann", 0, at("2027-01-15", 91), at("2027-01-15", 91) + milliseconds(700));
  book.add("bob", 0, at("2027-01-15"), at("2027-01-15"));  // nothing: no entry
  EXPECT_TRUE(book.changed);
  const auto& ann = book.accounts.at("ann");
  EXPECT_EQ(ann.at(dayNumber("2027-01-14")), (DayUsage{0, 60000}));
  EXPECT_EQ(ann.at(dayNumber("2027-01-15")), (DayUsage{5100, 90000 + 400 + 700}));
  EXPECT_EQ(book.accounts.count("bob"), 0u);
  // A link of three days.
  UsageBook long_;
  // From noon on the 1st to 01:00 on the 3rd: half a day, a whole day between, then an hour, with
  // the single byte on the last day.
  long_.add("cat", 1, at("2027-01-01", 43200), at("2027-01-03", 3600));
  const auto& cat = long_.accounts.at("cat");
  EXPECT_EQ(cat.at(dayNumber("2027-01-01")).milliseconds, 43200000u);
  EXPECT_EQ(cat.at(dayNumber("2027-01-02")).milliseconds, 86400000u);
  EXPECT_EQ(cat.at(dayNumber("2027-01-03")), (DayUsage{1, 3600000}));
}

// The day passed to keepLastDays is itself one of the 31: December 4 to 31 makes 28 days, and
// January 1 to 3 the other three.
TEST(Usage, OnlyTheLast31DaysAreKept) {
  UsageBook book;
  for (const char* day : {"2026-12-03", "2026-12-04", "2027-01-03"})
    book.add("ann", 10, at(day), at(day, 1));
  book.add("old", 10, at("2026-11-01"), at("2026-11-01", 1));
  // add sets this flag, so it is cleared first; otherwise the check below would pass even if
  // keepLastDays never set it.
  book.changed = false;
  book.keepLastDays(dayNumber("2027-01-03"));
  EXPECT_TRUE(book.changed);
  const auto& ann = book.accounts.at("ann");
  ASSERT_EQ(ann.size(), 2u);  // 2026-12-04 is the 31st day back, 12-03 the 32nd
  EXPECT_EQ(ann.begin()->first, dayNumber("2026-12-04"));
  EXPECT_EQ(book.accounts.count("old"), 0u);  // an account with no day left
  // A second run finds nothing to drop and must leave the flag alone.
  book.changed = false;
  book.keepLastDays(dayNumber("2027-01-03"));
  EXPECT_FALSE(book.changed);
}

// Rows are sorted by day and then by account, whatever the order of the adds. Seconds are cut, not
// rounded: zed's 59999 ms show as 59.
TEST(Usage, CsvHasAHeaderAndARowPerAccountPerDayOldestFirst) {
  UsageBook book;
  book.add("zed", 300, at("2027-01-02"), at("2027-01-02", 59) + milliseconds(999));
  book.add("ann", 100, at("2027-01-03"), at("2027-01-03", 3600));
  book.add("ann", 200, at("2027-01-02"), at("2027-01-02", 60));
  // A name holding a comma or quotes is put in quotes, and each quote inside it is doubled.
  book.add("farm, \"north\"", 7, at("2027-01-03"), at("2027-01-03", 1));
  EXPECT_EQ(usageCsv(book),
            "day,account,bytes,seconds\n"
            "2027-01-02,ann,200,60\n"
            "2027-01-02,zed,300,59\n"
            "2027-01-03,ann,100,3600\n"
            "2027-01-03,\"farm, \"\"north\"\"\",7,1\n");
  // An empty book still gives the header line.
  EXPECT_EQ(usageCsv(UsageBook()), "day,account,bytes,seconds\n");
}

// The account comes last on its line, so blanks, commas and quotes in it need no quoting. Time
// stays in milliseconds, 61005 here, where the CSV would show 61. The end line counts the account
// lines above it.
TEST(Usage, TheStateFileReadsBackAsWritten) {
  UsageBook book;
  // More bytes than 32 bits can hold, so a narrower counter would show up here.
  book.add("ann", 123456789012, at("2027-01-02"), at("2027-01-02", 61) + milliseconds(5));
  book.add("ann", 1, at("2027-01-03"), at("2027-01-03", 1));
  book.add("farm,7 \"x\"", 2, at("2027-01-03"), at("2027-01-03", 2));
  const std::string text = usageStateText(book);
  EXPECT_EQ(text,
            "corvanel usage 1\n"
            "2027-01-02 123456789012 61005 ann\n"
            "2027-01-03 1 1000 ann\n"
            "2027-01-03 2 2000 farm,7 \"x\"\n"
            "end 3\n");
  UsageRead read = readUsageState(text);
  ASSERT_EQ(read.error, std::nullopt);
  EXPECT_EQ(read.book.accounts, book.accounts);
  EXPECT_EQ(readUsageState(usageStateText(UsageBook())).error, std::nullopt);
}

// Cut anywhere short of its end, the file is refused; so is anything that
// is not one of ours. Never a crash, never a book half read.
TEST(Usage, ACutOrForeignStateFileIsRefusedWhole) {
  UsageBook book;
  book.add("ann", 5, at("2027-01-02"), at("2027-01-02", 1));
  book.add("bob", 6, at("2027-01-02"), at("2027-01-02", 2));
  const std::string text = usageStateText(book);
  // Tries every proper prefix, down to the one that lacks just the final newline. The count on the
  // end line has no line end there, so it cannot be trusted to be whole.
  for (std::size_t size = 0; size < text.size(); ++size) {
    UsageRead read = readUsageState(text.substr(0, size));
    EXPECT_NE(read.error, std::nullopt) << size;
    EXPECT_TRUE(read.book.accounts.empty()) << size;
  }
  struct Case {
    std::string text, error;
  };
  // A header without its newline counts as foreign, while a later line without one is cut short. A
  // repeated day for one account is refused, not summed. The ELF literal is split because E is a
  // hex digit and would join the \x7f escape; the NULs are built by count because a string made
  // from a literal would stop at the first one.
  const Case cases[] = {
      {"", "empty"},
      {"\x7f" "ELF\x02\x01\x01", "not a usage state file of this caster"},
      {"corvanel usage 1", "not a usage state file of this caster"},
      {"corvanel usage 1\nend 0", "line 2: cut short (no line end)"},
      {"day,account,bytes,seconds\n", "not a usage state file of this caster"},
      {"corvanel usage 2\nend 0\n", "not a usage state file of this caster"},
      {"corvanel usage 1\n2027-01-02 5 1000 ann\n", "cut short (no end line)"},
      {"corvanel usage 1\n2027-01-02 5 1000 ann\nend 2\n",
       "line 3: its count does not match its lines"},
      {"corvanel usage 1\nend 0\n2027-01-02 5 1000 ann\n", "line 3: more after its end"},
      {"corvanel usage 1\n2027-02-30 5 1000 ann\nend 1\n",
       "line 2: not DAY BYTES MILLISECONDS ACCOUNT"},
      {"corvanel usage 1\n2027-01-02 -5 1000 ann\nend 1\n",
       "line 2: not DAY BYTES MILLISECONDS ACCOUNT"},
      {"corvanel usage 1\n2027-01-02 5 1000\nend 1\n",
       "line 2: not DAY BYTES MILLISECONDS ACCOUNT"},
      {"corvanel usage 1\n2027-01-02 99999999999999999999999 1 ann\nend 1\n",
       "line 2: not DAY BYTES MILLISECONDS ACCOUNT"},
      {"corvanel usage 1\n2027-01-02 5 1 ann\n2027-01-02 6 1 ann\nend 2\n",
       "line 3: the same day again"},
      {std::string("corvanel usage 1\n") + std::string(3, '\0') + "\nend 1\n",
       "line 2: not DAY BYTES MILLISECONDS ACCOUNT"},
  };
  // Each refusal must also leave the book empty, even where valid lines came before the bad one.
  for (const Case& c : cases) {
    UsageRead read = readUsageState(c.text);
    EXPECT_EQ(read.error, c.error) << c.text;
    EXPECT_TRUE(read.book.accounts.empty());
  }
}

}  // namespace
}  // namespace corvanel
