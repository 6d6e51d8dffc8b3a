#include "caster/console/console.h"

#include <gtest/gtest.h>

#include <sstream>

namespace corvanel {
namespace {

TEST(Console, WritesTheLineFormsInCallOrder) {
  std::ostringstream out;
  Console console(out);
  console.logHandle("sclientM:", 0);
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

}  // namespace
}  // namespace corvanel
