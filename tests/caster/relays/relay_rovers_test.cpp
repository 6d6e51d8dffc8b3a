// A relayed mountpoint's rovers while it has no stream (a deadline, an
// upstream that refuses), and a reload that changes its upstream while
// another relay streams on. POSIX: the password file's permissions are
// checked.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "caster/accounts/accounts_fixture.h"
#include "caster/relays/relay_fixture.h"

namespace corvanel::testing {
namespace {

// The silent upstream leaves the relay without a stream, so the rover's wait can end only by a
// time limit. It is then sent the caster's sourcetable and closed.
TEST_F(RelayTest, ARoverWaitsNoLongerThanItsLoginDeadline) {
  std::atomic<bool> done{false};
  upstream_.behave([&](Peer& relay, const std::string& request) {
    // The table request gets a full answer, so MOUNT has a record to list. Returning ends the
    // connection, which frees the upstream's one thread to take the stream request.
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(2));
    // Takes the request and says nothing.
    while (!done && !upstream_.stopping() && relay.silentFor(20ms)) {
    }
  });
  // A login deadline of 1 s in place of the fixture's 30 s keeps the wait short.
  startRelay(1);
  auto first = rover();
  ASSERT_TRUE(first->send(kRoverLogin));
  const std::string table = first->receiveUntil("ENDSOURCETABLE\r\n");
  EXPECT_EQ(table.rfind("SOURCETABLE 200 OK\r\n", 0), 0u) << table;
  // The upstream's record is named UP; it is listed here under the local name MOUNT with its other
  // fields, such as Frankfurt, kept.
  EXPECT_NE(table.find("STR;MOUNT;Frankfurt;"), std::string::npos) << table;
  EXPECT_TRUE(first->closedByCaster());
  EXPECT_TRUE(log_.waitFor("clients mountpoint MOUNT has no stream from its upstream, "
                           "sourcetable sent, closed"));
  done = true;
}

// An upstream that refuses is not waited for: the rover that made the
// relay try is answered with the refusal, and those that come while it
// backs off at once, a 2.0 rover told when the next try is. (The login
// deadline, 30 s, is past every wait here.)
TEST_F(RelayTest, RoversOfARefusingUpstreamAreAnsweredAtOnce) {
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(2));
    answerAndClose(relay, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
  });
  // With the fixture's 600 ms the relay could try again before the later rovers log in. These must
  // be set before startRelay, which starts the caster with them.
  settings_.relayRetryAfterRefusalMs = 5000;
  settings_.relayRetryLongestMs = 5000;
  settings_.relayIdleCloseMs = 60000;
  startRelay();
  auto first = rover();
  ASSERT_TRUE(first->send(kRoverLogin));
  const std::string table = first->receiveUntil("ENDSOURCETABLE\r\n");
  EXPECT_EQ(table.rfind("SOURCETABLE 200 OK\r\n", 0), 0u) << table;
  EXPECT_TRUE(first->closedByCaster());
  // The second rover must come after the refusal is known, or it would not meet the back-off.
  ASSERT_TRUE(log_.waitFor("refused the relay: 401 Unauthorized")) << log_.text();

  auto second = rover();
  ASSERT_TRUE(second->send(kNtrip2RoverLogin));
  const std::string reply = second->receiveUntil("\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << reply;
  const std::size_t after = reply.find("\r\nRetry-After: ");
  ASSERT_NE(after, std::string::npos) << reply;
  // The searched text, line break and trailing space included, is 15 characters long, so the
  // number starts at after + 15; stoi stops at the line's end. Of a 5000 ms delay, 1 to 5 whole
  // seconds can be left.
  const int seconds = std::stoi(reply.substr(after + 15));
  EXPECT_GE(seconds, 1);
  EXPECT_LE(seconds, 5);
  EXPECT_TRUE(second->closedByCaster());
  auto third = rover();
  ASSERT_TRUE(third->send(kRoverLogin));
  EXPECT_EQ(third->receiveUntil("ENDSOURCETABLE\r\n").rfind("SOURCETABLE 200 OK\r\n", 0), 0u);
  // Waits for three such lines, one for each rover, the first included.
  EXPECT_TRUE(log_.waitFor("clients mountpoint MOUNT has no stream from its upstream, failing "
                           "until its next try in ", 3))
      << log_.text();
  // Only the 2.0 rover gets a 503; the other two are sent the sourcetable.
  EXPECT_EQ(log_.occurrences("503 Service Unavailable sent, closed"), 1);
  EXPECT_EQ(streamRequests().size(), 1u) << "no try before the delay";
}

// A reload reads the tables and the password files again: the relay whose
// password changed reconnects with it, its rover staying; the other relay
// streams on; a table removed closes its mountpoint, one added opens.
TEST_F(RelayTest, AReloadReconnectsOnlyTheRelayWhoseUpstreamChanged) {
  AccountsFile password;
  password.write("old-pw\n", 0600);
  // The upstream tells the two logins apart by this header: its words start with "o" until the new
  // password arrives and with "n" after, so a rover's data shows which login its stream came from.
  const std::string newCredentials = "Authorization: Basic " + base64("edge:new-pw") + "\r\n";
  upstream_.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(2));
    const bool renewed = request.find(newCredentials) != std::string::npos;
    streamTo(relay, 2, renewed ? "n" : "o", never_);
  });
  ScriptedUpstream other;
  other.behave([&](Peer& relay, const std::string& request) {
    if (asksForTable(request)) return answerAndClose(relay, tableAnswer(2));
    streamTo(relay, 2, "x", never_);
  });
  table_.upstreamUser = "edge";
  table_.upstreamPasswordFile = password.path();
  MountpointSettings second = table_;
  second.name = "OTHER";
  second.upstream = "http://127.0.0.1:" + std::to_string(other.port()) + "/UP";
  // Without a user and password file, OTHER is not affected when the file is rewritten.
  second.upstreamUser.clear();
  second.upstreamPasswordFile.clear();
  settings_.mountpoints = {table_, second};
  // Guards tables, which the reload callback reads while the test may be replacing it.
  std::mutex tablesMutex;
  std::vector<MountpointSettings> tables = settings_.mountpoints;
  settings_.sourcePort = 0;
  settings_.clientPort = 0;
  settings_.clientUser = "rover";
  settings_.clientPassword = "rover-pw";
  // Built here and not through startRelay, because the reload callback has to be set before serve
  // starts.
  caster_ = std::make_unique<Caster>(settings_, out_);
  ASSERT_EQ(caster_->open(), std::nullopt) << log_.text();
  caster_->readTablesOnReload([&](std::string&) {
    std::lock_guard<std::mutex> lock(tablesMutex);
    return std::optional<std::vector<MountpointSettings>>(tables);
  });
  thread_ = std::thread([this] { caster_->serve(&stop_); });
  auto reload = [&](const std::string& line) {
    // The same line may be in the log from an earlier reload, so one more than the present count
    // is awaited.
    const int before = log_.occurrences(line);
    caster_->requestReload();
    ASSERT_TRUE(log_.waitFor(line, before + 1)) << log_.text();
  };

  std::string otherLogin = kRoverLogin;
  otherLogin.replace(otherLogin.find("/MOUNT"), 6, "/OTHER");
  auto mountRover = rover();
  ASSERT_TRUE(mountRover->send(kRoverLogin));
  ASSERT_EQ(mountRover->receive(kReply.size()), kReply);
  ASSERT_NE(mountRover->receiveUntil("o1;").find("o1;"), std::string::npos) << log_.text();
  auto otherRover = rover();
  ASSERT_TRUE(otherRover->send(otherLogin));
  ASSERT_EQ(otherRover->receive(kReply.size()), kReply);
  ASSERT_NE(otherRover->receiveUntil("x1;").find("x1;"), std::string::npos) << log_.text();

  // Nothing changed: both stream on, neither reconnects.
  reload("mountpoint tables reloaded, 2 relayed mountpoints\n");
  EXPECT_EQ(log_.occurrences("changed, reconnecting"), 0);

  // Only the file's content changes; the tables handed to the reload are the same as before.
  password.write("new-pw\n", 0600);
  reload("upstream of relayed mountpoint MOUNT changed, reconnecting to 127.0.0.1:" +
         std::to_string(upstream_.port()) + "/UP\n");
  // The rover's connection is the one that received "o1;", so it was kept across the reconnect.
  ASSERT_NE(mountRover->receiveUntil("n1;").find("n1;"), std::string::npos) << log_.text();
  // Words come about 50 ms apart, so x20 is roughly a second into the stream.
  ASSERT_NE(otherRover->receiveUntil("x20;").find("x20;"), std::string::npos);
  auto streamsOf = [](ScriptedUpstream& upstream) {
    int streams = 0;
    for (const auto& request : upstream.requests()) streams += !asksForTable(request.text);
    return streams;
  };
  EXPECT_EQ(streamsOf(other), 1) << "the other relay was not touched";
  // One stream request with the old password and one with the new.
  EXPECT_EQ(streamsOf(upstream_), 2);

  MountpointSettings added = second;
  added.name = "NEW";
  {
    std::lock_guard<std::mutex> lock(tablesMutex);
    // MOUNT goes and NEW comes, so the reload line again says 2 mountpoints.
    tables = {second, added};
  }
  reload("mountpoint tables reloaded, 2 relayed mountpoints\n");
  EXPECT_TRUE(mountRover->closedByCaster());
  EXPECT_EQ(log_.occurrences("relayed mountpoint MOUNT removed from the config file, closed"), 1)
      << log_.text();
  EXPECT_EQ(log_.occurrences("relayed mountpoint NEW added\n"), 1);
  ASSERT_NE(otherRover->receiveUntil("x40;").find("x40;"), std::string::npos);
  EXPECT_EQ(streamsOf(other), 1);
  Peer asker(caster_->clientPort());
  ASSERT_TRUE(asker.send("GET / HTTP/1.0\r\n\r\n"));
  const std::string table = asker.receiveUntil("ENDSOURCETABLE");
  // Only the name is looked for: the other upstream serves one connection at a time, and OTHER's
  // stream is holding it.
  EXPECT_NE(table.find("STR;NEW;"), std::string::npos) << table;
  EXPECT_EQ(table.find("STR;MOUNT;"), std::string::npos) << table;

  stop_ = true;
  thread_.join();
  // never_ stays false, so the other upstream's streamTo ends only when its relay goes. The caster
  // must therefore go before that upstream's destructor, at the end of this body, joins its
  // thread.
  caster_.reset();
}

}  // namespace
}  // namespace corvanel::testing
