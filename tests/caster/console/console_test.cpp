/*
 * Pins the exact bytes a console writes when built with no style given, and how often it flushes
 * them. Each line call writes and flushes at once, unless lines are held: then they gather until a
 * release sends them out as one block. A stream buffer that counts its syncs shows the flushes,
 * which the text alone would not.
 */
#include "caster/console/console.h"

#include <gtest/gtest.h>

#include <sstream>

namespace corvanel {
namespace {

TEST(Console, WritesTheLineFormsInCallOrder) {
  std::ostringstream out;
  Console console(out);
  console.logHandle("sclientM:", 0);
  // The text brings a newline and logLine adds its own, hence the empty line expected after it.
  console.logLine("source login OK\n");
  console.logLine("revData size :", 57);
  console.logLine("Bandwidth size : ", 512, " : Byte");
  console.logBare("M bind error !");
  console.logLine("listen M error !");
  console.logLine("count :", -1);
  EXPECT_EQ(out.str(),
            "sclientM:0\n"
            "source login OK\n\n"
            "revData size :57\n"
            "Bandwidth size : 512 : Byte\n"
            "M bind error !listen M error !\n"
            "count :-1\n");
}

TEST(Console, FlushesEveryLineButNotABareText) {
  struct CountingBuf : std::stringbuf {
    int syncs = 0;
    // Flushing the stream ends in this call, so syncs counts flushes.
    int sync() override {
      ++syncs;
      return std::stringbuf::sync();
    }
  } counting;
  std::ostream counted(&counting);
  Console console(counted);
  console.logBare("x");
  EXPECT_EQ(counting.syncs, 0);
  console.logLine("y");
  console.logLine("n :", 3);
  console.logHandle("h:", 4);
  EXPECT_EQ(counting.syncs, 3);
}

TEST(Console, HeldLinesGoOutTogetherInOrder) {
  struct CountingBuf : std::stringbuf {
    int syncs = 0;
    int sync() override {
      ++syncs;
      return std::stringbuf::sync();
    }
  } counting;
  std::ostream counted(&counting);
  Console console(counted);
  console.holdLines(true);
  console.logLine("revData size :", 57);
  console.logBare("M bind error !");
  console.logLine("Bandwidth size : ", 57, " : Byte");
  // Held means nothing gets through, not even the bare text.
  EXPECT_EQ(counting.str(), "");
  console.releaseLines();
  EXPECT_EQ(counting.str(), "revData size :57\nM bind error !Bandwidth size : 57 : Byte\n");
  EXPECT_EQ(counting.syncs, 1);
  console.releaseLines();  // nothing held: no write at all
  EXPECT_EQ(counting.syncs, 1);

  // A wake with more lines than may be held writes them as it goes.
  for (int i = 0; i < 10000; ++i) console.logLine("Bandwidth size : ", i, " : Byte");
  // Just a lower bound, so the limit on held lines can change freely.
  EXPECT_GT(counting.syncs, 1);
  // Ending the hold must also write what is still held: the last line is checked with no
  // releaseLines between.
  console.holdLines(false);
  const std::string last = "Bandwidth size : 9999 : Byte\n";
  EXPECT_EQ(counting.str().substr(counting.str().size() - last.size()), last);
  console.logLine("y");
  EXPECT_EQ(counting.str().back(), '\n');
}

}  // namespace
}  // namespace corvanel
