// The typed events: each kind's priority and where it is written, and the
// operator's minute lines counted from the mountpoints' byte figures, one
// per mountpoint, whatever the events' texts say.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "caster/console/console.h"
#include "caster/console/events.h"

namespace corvanel {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// 2026-12-15T16:11:07.123Z
const TimePoint kStart =
    TimePoint(std::chrono::seconds(1797351067)) + std::chrono::milliseconds(123);

TEST(EventKinds, EachKindHasItsPriorityAndItsPlaces) {
  struct Case {
    EventKind kind;
    LogLevel level;
    bool classic;    // the classic console writes it
    bool operator_;  // the operator's log writes it as a line
  };
  using K = EventKind;
  using L = LogLevel;
  const Case cases[] = {
      {K::banner, L::info, true, true},
      {K::startFailed, L::error, true, true},
      {K::bindFailed, L::error, true, true},
      {K::handleShown, L::info, true, false},
      {K::stopped, L::info, true, true},
      {K::acceptFailed, L::error, true, true},
      {K::sourceConnected, L::info, true, true},
      {K::roverConnected, L::info, true, true},
      {K::received, L::info, true, false},
      {K::requestRefused, L::warning, true, true},
      {K::loginClosed, L::info, true, true},
      {K::loginFailed, L::warning, true, true},
      {K::loginTurnedAway, L::info, true, true},
      {K::tooManyLogins, L::warning, true, true},
      {K::waitingForSource, L::info, true, true},
      {K::waitingForRover, L::info, true, true},
      {K::sourceLoggedIn, L::info, true, true},
      {K::sourceWaiting, L::info, true, true},
      {K::sourceDropped, L::warning, true, true},
      {K::sourceReplaced, L::warning, true, true},
      {K::roverLoggedIn, L::info, true, true},
      {K::roverRefused, L::info, true, true},
      {K::roverGone, L::info, true, true},
      {K::roverLost, L::warning, true, true},
      {K::roverServed, L::info, true, true},
      {K::roverSwitched, L::info, true, true},
      {K::fannedOut, L::info, true, false},
      {K::mountMinute, L::info, false, true},
      {K::mountChanged, L::info, true, true},
      {K::relayInfo, L::info, true, true},
      {K::relayFailed, L::warning, true, true},
      {K::derivedFrameDropped, L::warning, true, true},
      {K::recordingInfo, L::info, true, true},
      {K::recordingFault, L::warning, true, true},
      {K::reloaded, L::info, true, true},
      {K::notReloaded, L::warning, true, true},
      {K::usageFault, L::warning, true, true},
      {K::statusLoginFailed, L::warning, false, true},
  };
  ASSERT_EQ(std::size(cases), allEventKinds().size()) << "a kind without its row here";
  for (EventKind kind : allEventKinds()) {
    const Case* c = std::find_if(std::begin(cases), std::end(cases),
                                 [kind](const Case& row) { return row.kind == kind; });
    ASSERT_NE(c, std::end(cases)) << nameOf(kind);
    EXPECT_EQ(levelOf(kind), c->level) << nameOf(kind);
    EXPECT_EQ(classicWrites(kind), c->classic) << nameOf(kind);
    EXPECT_EQ(operatorWrites(kind), c->operator_) << nameOf(kind);
  }
}

// The priority is the kind's, whatever the text holds: a peer's user name
// or an upstream's answer cannot make an information line a warning.
TEST(EventKinds, ThePriorityIsTheKindsWhateverTheTextSays) {
  struct FakeClock {
    TimePoint now = kStart;
  } clock;
  std::ostringstream out;
  Console console(out, CasterSettings::LogStyle::operatorLog, true, [&] { return clock.now; });
  console.report(aboutEvent(EventKind::roverLoggedIn, "clients login OK\n",
                            "address=192.0.2.7:5000 user=\"failed-error\""));
  console.report(lineEvent(EventKind::relayInfo,
                           "upstream UP streaming again after: 401 Unauthorized\n"));
  console.report(fromEvent(EventKind::loginFailed, "sources login failed: OK\n", "192.0.2.7:1"));
  console.report(lineEvent(EventKind::startFailed, "listen M\n"));
  EXPECT_EQ(out.str(),
            "<6>clients login OK: address=192.0.2.7:5000 user=\"failed-error\"\n"
            "<6>upstream UP streaming again after: 401 Unauthorized\n"
            "<4>sources login failed: OK from 192.0.2.7:1\n"
            "<3>listen M\n");
}

TEST(ClassicConsole, EventsWriteTheirTextsAsTheyAlwaysWere) {
  std::ostringstream out;
  Console console(out);
  console.report(lineEvent(EventKind::banner, "Corvanel Version 0.1.1 Starting"));
  console.report(handleEvent("sclientM:", 0));
  console.report(lineEvent(EventKind::bindFailed, "M bind error !"));
  console.report(lineEvent(EventKind::startFailed, "listen M error !"));
  console.report(fromEvent(EventKind::sourceConnected,
                           "sources connected OK, waitting sources login\n", "192.0.2.7:1"));
  console.report(receivedEvent(57));
  console.report(aboutEvent(EventKind::sourceLoggedIn, "source login OK\n", "address=x"));
  console.report(fannedOutEvent(512, 9000, "FARM"));
  console.report(lineEvent(EventKind::mountMinute, "mountpoint FARM live"));
  console.report(fromEvent(EventKind::statusLoginFailed, "status login failed\n", "192.0.2.7:1"));
  EXPECT_EQ(out.str(),
            "Corvanel Version 0.1.1 Starting\n"
            "sclientM:0\n"
            "M bind error !listen M error !\n"
            "sources connected OK, waitting sources login\n\n"
            "revData size :57\n"
            "source login OK\n\n"
            "Bandwidth size : 512 : Byte\n");
}

class MinuteLines : public ::testing::Test {
 protected:
  TimePoint now_ = kStart;
  std::ostringstream out_;
  Console console_{out_, CasterSettings::LogStyle::operatorLog, false, [this] { return now_; }};

  // A fanned-out chunk whose text is nothing like the classic one: the minute
  // line reads the figure, never a text.
  void fannedOut(std::string_view mountpoint, long long bytes, std::uint64_t figure) {
    console_.report(
        Event{EventKind::fannedOut, "reworded chunk line ", {}, {}, mountpoint, bytes, figure});
  }
};

// The minute's bytes are what the figure grew by, the page's and the
// metrics' count: here 250 bytes came in between the chunks (kept for a
// rover that was not there, say) and are in the minute too.
TEST_F(MinuteLines, TheUnnamedMountpointKeepsItsOneLine) {
  fannedOut({}, 150, 1150);  // 1000 bytes were in the figure before the minute
  now_ += 10s;
  fannedOut({}, 150, 1550);
  now_ += 50s;
  console_.flushDue();
  EXPECT_EQ(out_.str(), "2026-12-15T16:12:07.123Z relayed 550 bytes in the last 60 s "
                        "(9 B/s), last byte 50.0 s ago\n");
}

TEST_F(MinuteLines, EachMountpointGetsItsOwnLineWithItsOwnMessages) {
  console_.setMountDetail([](std::string_view mountpoint) {
    return mountpoint == "FARM" ? std::string("RTCM 1005(1)") : std::string("RTCM 1077(6)");
  });
  fannedOut("FARM", 100, 5100);
  fannedOut("FIELD", 40, 40);
  now_ += 20s;
  fannedOut("FARM", 100, 5200);
  // FIELD's base is replaced: the new one's figure starts again, and the
  // minute holds both bases' bytes.
  fannedOut("FIELD", 60, 60);
  fannedOut("FIELD", 30, 90);
  now_ += 40s;
  console_.flushDue();
  EXPECT_EQ(out_.str(),
            "2026-12-15T16:12:07.123Z mountpoint FARM: relayed 200 bytes in the last 60 s "
            "(3 B/s), last byte 40.0 s ago; RTCM 1005(1)\n"
            "2026-12-15T16:12:07.123Z mountpoint FIELD: relayed 130 bytes in the last 60 s "
            "(2 B/s), last byte 40.0 s ago; RTCM 1077(6)\n");
  // A mountpoint that relayed nothing the next minute has no line.
  out_.str("");
  fannedOut("FIELD", 10, 100);
  now_ += 60s;
  console_.flushDue();
  EXPECT_EQ(out_.str(),
            "2026-12-15T16:13:07.123Z mountpoint FIELD: relayed 10 bytes in the last 60 s "
            "(0 B/s), last byte 60.0 s ago; RTCM 1077(6)\n");
}

}  // namespace
}  // namespace corvanel
