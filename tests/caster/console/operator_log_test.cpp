// The operator's log as the console writes it: line forms, levels,
// timestamps or journal priorities, flood summaries and the relay's minute
// line, all on a clock the test moves.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "caster/console/console.h"
#include "caster/console/flood_summary.h"
#include "caster/console/operator_log.h"

namespace corvanel {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// 2026-12-15T16:11:07.123Z
const TimePoint kStart =
    TimePoint(std::chrono::seconds(1797351067)) + std::chrono::milliseconds(123);
// The stamp includes its closing space, so kStamp + text + "\n" is a whole line of the log for as
// long as the clock stands at kStart.
const std::string kStamp = "2026-12-15T16:11:07.123Z ";

// A clock that stands still until a test adds to now. The function that clock() returns keeps a
// pointer to this object and reads now afresh at each call, so the FakeClock has to outlive the
// use of the console it is given to.
struct FakeClock {
  TimePoint now = kStart;
  WallClock clock() {
    return [this] { return now; };
  }
};

TEST(IsoTimestamp, WritesUtcToTheMillisecond) {
  struct Case {
    TimePoint time;
    const char* text;
  };
  // The epoch itself, the last millisecond of a leap day, the day after 29 February in 2000 (a
  // century year that does have one), and a fraction of 5 ms, which must be padded to .005.
  const Case cases[] = {
      {TimePoint(), "1970-01-01T00:00:00.000Z"},
      {kStart, "2026-12-15T16:11:07.123Z"},
      {TimePoint(std::chrono::seconds(1709251199)) + 999ms,
       "2024-02-29T23:59:59.999Z"},
      {TimePoint(std::chrono::seconds(951868800)) + 5ms,
       "2000-03-01T00:00:00.005Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(isoTimestamp(c.time), c.text);
}

TEST(LevelOfLine, FailuresAreErrorsOrWarningsTheRestInformation) {
  struct Case {
    const char* line;
    LogLevel level;
  };
  // The level is told from the wording alone, so near twins fall on different sides: a lost source
  // is a warning but a lost client is information, and a recording that caught up warns because
  // bytes were lost while one that resumed does not. Some texts end in a newline and some do not,
  // and both must be recognised. Whoever rewords a log line has to check that its level still
  // holds.
  const Case cases[] = {
      {"WSAStartup() error!", LogLevel::error},
      {"socketM error !", LogLevel::error},
      {"M bind error !", LogLevel::error},
      {"listen S error !", LogLevel::error},
      {"accept M error !", LogLevel::error},
      {"source connection error: Connection reset by peer\n", LogLevel::warning},
      {"clients connection error: Broken pipe\n", LogLevel::warning},
      {"sources login failed from 192.0.2.7:5000: wrong password\n",
       LogLevel::warning},
      {"clients login timeout, closed\n", LogLevel::warning},
      {"sources request too long, closed\n", LogLevel::warning},
      {"clients plain request on the TLS port from 192.0.2.7:5, closed\n", LogLevel::warning},
      {"sources TLS handshake on the plain port from 192.0.2.7:5, closed\n",
       LogLevel::warning},
      {"clients TLS handshake failed (unsupported protocol) from 192.0.2.7:5, closed\n",
       LogLevel::warning},
      {"clients 401 Unauthorized sent, closed\n", LogLevel::warning},
      {"sources too many logins, closed the longest waiting from 192.0.2.7:5\n",
       LogLevel::warning},
      {"clients out of descriptors, closed the longest waiting from [2001:db8::7]:5\n",
       LogLevel::warning},
      {"source sent a malformed chunk, closed\n", LogLevel::warning},
      {"source sent the last chunk, closed\n", LogLevel::warning},
      {"source disconnected\n", LogLevel::warning},
      {"source quiet for 5 s, replaced by a new login, closed\n",
       LogLevel::warning},
      {"clients send timeout, closed\n", LogLevel::warning},
      {"clients file not reloaded, the accounts stay as they were: /etc/corvanel/"
       "clients, line 3: not user:hash\n",
       LogLevel::warning},
      {"clients file reloaded, 3 accounts\n", LogLevel::info},
      {"sources disconnected before login\n", LogLevel::info},
      {"clients disconnected\n", LogLevel::info},
      {"clients replaced by a new login, closed\n", LogLevel::info},
      {"source login OK\n", LogLevel::info},
      {"waitting sources connected\n", LogLevel::info},
      {"Corvanel Version 0.1.1 Starting", LogLevel::info},
      {"clients sourcetable sent, closed\n", LogLevel::info},
      {"recording BASE failed, /r/BASE/2026/BASE-20261215-22.rtcm3: No space left "
       "on device; the relay goes on, the recording resumes once it can write\n",
       LogLevel::warning},
      {"recording BASE caught up, 4096 bytes lost: the disk was slower than the "
       "stream\n",
       LogLevel::warning},
      {"recording BASE resumed: /r/BASE/2026/BASE-20261215-22.rtcm3\n", LogLevel::info},
  };
  for (const Case& c : cases) EXPECT_EQ(levelOfLine(c.line), c.level) << c.line;
}

// Each call on a fresh operator's console, and the output it makes with
// timestamps and under journald.
TEST(OperatorConsole, LineForms) {
  struct Case {
    const char* name;
    std::function<void(Console&)> call;
    std::string stamped;
    std::string journal;
  };
  const std::string who =
      "address=192.0.2.7:5000 mountpoint=\"MOUNT\" agent=\"a\" ntrip=1.0";
  // An empty expected text means the call must write nothing, not even an empty line. The journal
  // form carries a priority in place of the stamp: <3> for an error, <4> for a warning, <6> for
  // information.
  const Case cases[] = {
      {"no empty line after a text that ends in one",
       [](Console& c) { c.logLine("source login OK\n"); },
       kStamp + "source login OK\n", "<6>source login OK\n"},
      {"typo made plain", [](Console& c) { c.logLine("waitting sources connected\n"); },
       kStamp + "waiting for a source\n", "<6>waiting for a source\n"},
      {"no handle lines", [](Console& c) { c.logHandle("sclientM:", 0); }, "", ""},
      {"no receive lines", [](Console& c) { c.logLine("revData size :", 57); }, "",
       ""},
      {"relay lines only counted",
       [](Console& c) { c.logLine("Bandwidth size : ", 512, " : Byte"); }, "", ""},
      {"other counted lines as they are",
       [](Console& c) { c.logLine("count :", -1); }, kStamp + "count :-1\n",
       "<6>count :-1\n"},
      {"a bare text is a line of its own",
       [](Console& c) {
         // Neither text ends in a newline, yet each must come out as a line with its own stamp,
         // not run together with the next.
         c.logBare("M bind error !");
         c.logLine("listen M error !");
       },
       kStamp + "M bind error !\n" + kStamp + "listen M error !\n",
       "<3>M bind error !\n<3>listen M error !\n"},
      {"login names the peer",
       [&](Console& c) { c.logAbout("source login OK\n", who); },
       kStamp + "source login OK: " + who + "\n", "<6>source login OK: " + who + "\n"},
      {"drop names the peer, level by the line",
       [&](Console& c) { c.logAbout("source disconnected\n", who); },
       kStamp + "source disconnected: " + who + "\n",
       "<4>source disconnected: " + who + "\n"},
      {"drop of a peer never named",
       [](Console& c) { c.logAbout("clients disconnected\n", ""); },
       kStamp + "clients disconnected\n", "<6>clients disconnected\n"},
      {"an event from an address names it",
       [](Console& c) {
         // The part about waiting for a login is dropped and the address takes its place.
         c.logFrom("clients connected OK, waitting clients login\n", "192.0.2.7:5000");
       },
       kStamp + "clients connected from 192.0.2.7:5000\n",
       "<6>clients connected from 192.0.2.7:5000\n"},
      {"an event that names its address already",
       [](Console& c) {
         // The text holds the address already, so it must come out unchanged; adding it again
         // would name the peer twice.
         c.logFrom("clients login failed from 192.0.2.7:5000: wrong credentials\n",
                   "192.0.2.7:5000");
       },
       kStamp + "clients login failed from 192.0.2.7:5000: wrong credentials\n",
       "<4>clients login failed from 192.0.2.7:5000: wrong credentials\n"},
      {"a note", [](Console& c) { c.note(LogLevel::error, "status port taken"); },
       kStamp + "status port taken\n", "<3>status port taken\n"},
  };
  for (const Case& c : cases) {
    for (bool journal : {false, true}) {
      FakeClock clock;
      std::ostringstream out;
      Console console(out, CasterSettings::LogStyle::operatorLog, journal,
                      clock.clock());
      c.call(console);
      EXPECT_EQ(out.str(), journal ? c.journal : c.stamped)
          << c.name << (journal ? " (journal)" : "");
    }
  }
}

TEST(OperatorConsole, HandsWarningsAndErrorsToTheSevereSink) {
  std::ostringstream out;
  FakeClock clock;
  Console console(out, CasterSettings::LogStyle::operatorLog, false, clock.clock());
  std::vector<std::pair<LogLevel, std::string>> handed;
  // The sink gets only a view of the text, so it is copied into a string for the checks made after
  // the calls have returned.
  console.setSevereSink([&handed](LogLevel level, std::string_view text) {
    handed.emplace_back(level, std::string(text));
  });
  console.logLine("source login OK\n");
  console.logLine("clients login timeout, closed\n");
  console.logLine("M bind error !");
  // The login is information and stays out of the sink. The timeout line was logged with a newline
  // at its end and is handed on without it.
  ASSERT_EQ(handed.size(), 2u) << out.str();
  EXPECT_EQ(handed[0], std::make_pair(LogLevel::warning, std::string("clients login timeout, closed")));
  EXPECT_EQ(handed[1].first, LogLevel::error);
  // What the sink gets is the line the log wrote, without its stamp.
  EXPECT_NE(out.str().find(kStamp + handed[1].second + "\n"), std::string::npos) << out.str();
}

TEST(ClassicConsole, TheOperatorCallsWriteTheClassicLineOrNothing) {
  std::ostringstream out;
  // Journal priorities are asked for here, but the classic style must not write them: no <6>
  // appears in the expected text.
  Console console(out, CasterSettings::LogStyle::classic, true);
  console.logAbout("source login OK\n", "address=192.0.2.7:5000");
  console.logFrom("sources connected OK, waitting sources login\n", "192.0.2.7:5000");
  console.note(LogLevel::error, "only for the operator");
  console.logLine("Bandwidth size : ", 512, " : Byte");
  console.flushDue();
  console.flushAll();
  // Each of the first two texts brings a newline and the console adds another, which makes the
  // empty lines. The peer's details, the address and the note leave no trace. The relay line is
  // written as it comes, so the two flushes have nothing to add.
  EXPECT_EQ(out.str(),
            "source login OK\n\n"
            "sources connected OK, waitting sources login\n\n"
            "Bandwidth size : 512 : Byte\n");
}

TEST(OperatorConsole, RelayedBytesMakeOneLineAMinute) {
  FakeClock clock;
  std::ostringstream out;
  Console console(out, CasterSettings::LogStyle::operatorLog, false, clock.clock());
  // The clock moves after each line, so the bytes come at seconds 0 to 9 and the loop ends at 10
  // s. Another 49 s make 59, one short of a minute counted from the first byte.
  for (int second = 0; second < 10; ++second) {
    console.logLine("Bandwidth size : ", 150, " : Byte");
    clock.now += 1s;
  }
  clock.now += 49s;
  console.flushDue();
  EXPECT_EQ(out.str(), "") << "59 s are not a minute";
  clock.now += 1s;
  console.flushDue();
  // Ten lines of 150 bytes make 1500, which over 60 s is 25 B/s. The last of them came at 9 s, 51
  // s before this flush.
  EXPECT_EQ(out.str(), "2026-12-15T16:12:07.123Z relayed 1500 bytes in the last "
                       "60 s (25 B/s), last byte 51.0 s ago\n");

  // The next minute starts with the next byte, and carries what the stream
  // was seen to hold.
  out.str("");
  // Set only now, so that the line above shows the form without a detail and the next one the form
  // with it, after a semicolon.
  console.setStreamDetail([] { return std::string("RTCM 1005(1),1077(10)"); });
  console.logLine("Bandwidth size : ", 60, " : Byte");
  clock.now += 30s;
  console.flushDue();
  EXPECT_EQ(out.str(), "");
  // flushAll does not wait for the minute to end. The line gives the 30 s that really passed and
  // works out the rate over them: 60 / 30 = 2 B/s.
  console.flushAll();
  EXPECT_EQ(out.str(), "2026-12-15T16:12:37.123Z relayed 60 bytes in the last "
                       "30 s (2 B/s), last byte 30.0 s ago; RTCM 1005(1),1077(10)\n");
}

TEST(HostOf, TellsAFloodByItsHostNotItsPort) {
  struct Case {
    const char* address;
    const char* host;
  };
  // Only a port is cut off, together with its colon. A bracketed IPv6 address keeps its brackets;
  // a bare ::1 stays whole although a digit follows its last colon, and "host:" stays as it is
  // because no port follows.
  const Case cases[] = {
      {"192.0.2.7:5000", "192.0.2.7"}, {"[2001:db8::7]:5000", "[2001:db8::7]"},
      {"::1", "::1"},                  {"192.0.2.7", "192.0.2.7"},
      {"unknown", "unknown"},          {"host:", "host:"},
  };
  for (const Case& c : cases) EXPECT_EQ(hostOf(c.address), c.host) << c.address;
}

TEST(FloodSummary, ShowsTheFirstLinesOfAMinuteAndSumsUpTheRest) {
  FloodSummary summary;
  TimePoint now = kStart;
  // Each text ends in its own address and port. The summary has to take that ending off before it
  // counts, or the connects from ports 4 and 6 would be two different texts instead of 2 x
  // "sources connected".
  auto admit = [&](const std::string& port, const std::string& text,
                   LogLevel level = LogLevel::info) {
    const std::string address = "192.0.2.7:" + port;
    return summary.admit(address, text + " from " + address, level, now);
  };
  // The allowance is three lines a host, whatever their port, text or level: the warning from port
  // 3 uses up the last place, and the warning from port 5 is held back like the rest.
  EXPECT_TRUE(admit("1", "sources connected"));
  EXPECT_TRUE(admit("2", "sources connected"));
  EXPECT_TRUE(admit("3", "sources login failed", LogLevel::warning));
  EXPECT_FALSE(admit("4", "sources connected"));
  EXPECT_FALSE(admit("5", "sources login failed", LogLevel::warning));
  EXPECT_FALSE(admit("6", "sources connected"));
  EXPECT_TRUE(summary.admit("198.51.100.1:1", "sources connected", LogLevel::info, now))
      << "another host has a minute of its own";

  now += 59s;
  EXPECT_TRUE(summary.takeDue(now).empty());
  now += 1s;
  std::vector<LogEntry> due = summary.takeDue(now);
  ASSERT_EQ(due.size(), 1u) << "a minute that counted nothing ends silently";
  EXPECT_EQ(due[0].text,
            "192.0.2.7: 3 more lines in the last 60 s: 2 x \"sources connected\"; "
            "1 x \"sources login failed\"");
  EXPECT_EQ(due[0].level, LogLevel::warning) << "the worst line counted";
  EXPECT_TRUE(admit("7", "sources connected")) << "a new minute";
  EXPECT_TRUE(summary.takeDue(now).empty());
}

TEST(FloodSummary, BoundsTheHostsAndTextsItFollows) {
  FloodSummary summary;
  TimePoint now = kStart;
  // One line from each of kAddresses hosts takes up all the places for hosts. It is the first line
  // of its host, so it is shown.
  for (std::size_t host = 0; host < FloodSummary::kAddresses; ++host) {
    EXPECT_TRUE(summary.admit("10.0.0." + std::to_string(host) + ":1", "x",
                              LogLevel::info, now));
  }
  // With no place left, even the first line of a new host is held back, and these five are counted
  // together. n % 2 gives "text 0" for n = 0, 2 and 4 and "text 1" for 1 and 3, the 3 and 2
  // expected below.
  for (int n = 0; n < 5; ++n) {
    const std::string address = "10.0.1." + std::to_string(n) + ":1";
    EXPECT_FALSE(summary.admit(address, "text " + std::to_string(n % 2) + " from " + address,
                               LogLevel::info, now));
  }
  // This host has shown one line already. These use up the rest of its allowance, so that the six
  // after them are all counted.
  for (int n = 0; n < FloodSummary::kShownPerWindow - 1; ++n)
    summary.admit("10.0.0.0:1", "x", LogLevel::info, now);
  // Six different texts, of which the summary names the first four and adds up the last two as
  // other lines. That keeps its length bounded however much the texts vary.
  for (int n = 0; n < 6; ++n) {
    EXPECT_FALSE(summary.admit("10.0.0.0:1", "text " + std::to_string(n),
                               LogLevel::info, now));
  }
  now += 10s;
  std::vector<LogEntry> all = summary.takeAll(now);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].text,
            "10.0.0.0: 6 more lines in the last 10 s: 1 x \"text 0\"; "
            "1 x \"text 1\"; 1 x \"text 2\"; 1 x \"text 3\"; 2 x other lines");
  EXPECT_EQ(all[1].text,
            "other addresses: 5 lines in the last 10 s: 3 x \"text 0\"; "
            "2 x \"text 1\"");
  EXPECT_TRUE(summary.takeAll(now).empty());
  // The same host was refused above; takeAll has given up the places, so its first line is shown
  // now.
  EXPECT_TRUE(summary.admit("10.0.1.0:1", "x", LogLevel::info, now))
      << "room again";
}

TEST(FloodSummary, AClockSetBackDoesNotHoldAMinuteOpen) {
  FloodSummary summary;
  TimePoint now = kStart;
  // Three lines are shown and the fourth is counted, so there is a summary to wait for.
  for (int n = 0; n < 4; ++n) summary.admit("192.0.2.7:1", "x", LogLevel::info, now);
  now -= 1h;
  // Nothing is due at the earlier time, but the minute must now run from here. Measured from its
  // old start it would stay open for an hour and a minute.
  EXPECT_TRUE(summary.takeDue(now).empty());
  now += 60s;
  EXPECT_EQ(summary.takeDue(now).size(), 1u);
}

// What a flood writes, at a steady rate for ten minutes, through the same
// calls the logins make. Each connection connects, dribbles its request in
// 1-byte receives, fails its login and goes; the log gets summaries, not
// lines per connection.
TEST(OperatorConsole, AFloodWritesAtMostAboutOneKilobyteASecond) {
  struct Case {
    const char* name;
    int hosts;  // connections take turns among this many hosts
  };
  // 50 connections a second for 600 s make 30000, fewer than 100000, so in the last case no host
  // comes twice and the allowance for each host alone could not bound the log.
  const Case cases[] = {{"one host", 1}, {"a few hosts", 8}, {"many hosts", 100000}};
  constexpr int kPerSecond = 50;
  constexpr int kSeconds = 600;
  for (const Case& c : cases) {
    FakeClock clock;
    std::ostringstream out;
    Console console(out, CasterSettings::LogStyle::operatorLog, false, clock.clock());
    int connection = 0;
    for (int second = 0; second < kSeconds; ++second) {
      for (int n = 0; n < kPerSecond; ++n, ++connection) {
        const std::string address = "10." + std::to_string(connection % c.hosts / 65536) +
                                    "." + std::to_string(connection % c.hosts / 256 % 256) +
                                    "." + std::to_string(connection % c.hosts % 256) +
                                    ":" + std::to_string(1024 + connection % 60000);
        console.logFrom("sources connected OK, waitting sources login\n", address);
        // These 40 lines must neither be written nor counted; the 8997 expected below leaves no
        // room for them.
        for (int byte = 0; byte < 40; ++byte) console.logLine("revData size :", 1);
        console.logFrom("sources login failed from " + address + ": wrong password\n",
                        address);
        console.logFrom("sources too many logins, closed the longest waiting from " +
                            address + "\n",
                        address);
        // 20 ms a connection, so 50 of them move the clock by exactly the second after which
        // flushDue is called.
        clock.now += std::chrono::milliseconds(1000 / kPerSecond);
      }
      console.flushDue();
    }
    // Writes the summaries still open, so that they count towards the size measured next.
    console.flushAll();
    const std::size_t bytes = out.str().size();
    // 1024 x 600 = 614400 bytes for 30000 connections is about 20 bytes each, less than one
    // stamped line.
    EXPECT_LE(bytes, 1024u * kSeconds) << c.name;
    // And the summaries still tell how many there were.
    if (c.hosts == 1) {
      // 50 connections a second make 3000 in the minute, each with three logFrom lines: 9000, less
      // the three shown, leaves 8997.
      EXPECT_NE(out.str().find("10.0.0.0: 8997 more lines in the last 60 s"),
                std::string::npos)
          << out.str().substr(0, 2000);
    }
    std::cout << c.name << ": " << bytes << " bytes in " << kSeconds << " s\n";
  }
}

}  // namespace
}  // namespace corvanel
