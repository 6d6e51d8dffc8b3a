// Several bases on one caster: declared mountpoints with their own source
// passwords, rovers sent to the one they ask for, each mountpoint's table,
// and a reload that changes them while the others stream. POSIX: the
// hashes need libxcrypt.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "caster/accounts/accounts_fixture.h"
#include "caster/caster_state.h"
#include "caster/mounts/mounts.h"
#include "caster/recording/scratch_folder.h"
#include "caster_fixture.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

// FARM's base has the password tractor-pw, FIELD's drone-pw (the hashes
// are the accounts fixture's).
const std::string kSources = "# the yard and the far fields\n"
                             "FIELD:" + kDroneHash + "\n"
                             "FARM:" + kTractorHash + "\n";
// The same two hashes serve as source passwords and as rover accounts, so tractor-pw opens FARM to
// a base and logs tractor in as a rover. The user rover is not listed here; it comes from the
// settings made in open().
const std::string kAccounts = "tractor:" + kTractorHash + "\n"
                              "drone:" + kDroneHash + "\n";

// Gives the 1.0 request unless ntrip2 is set. Tests that check a refusal's status line take the
// 2.0 form, since a 1.0 login that is not allowed gets no answer at all.
std::string roverLogin(const std::string& mountpoint, const std::string& user,
                       const std::string& password, bool ntrip2 = false) {
  if (ntrip2)
    return "GET /" + mountpoint + " HTTP/1.1\r\nHost: 127.0.0.1:1103\r\n"
           "Authorization: Basic " + base64(user + ":" + password) +
           "\r\nNtrip-Version: Ntrip/2.0\r\n\r\n";
  return "GET /" + mountpoint + " HTTP/1.0\r\nUser-Agent: NTRIP RTKLIB/2.4.3\r\n"
         "Authorization: Basic " + base64(user + ":" + password) + "\r\n\r\n";
}

// Holds the request head alone; a test sends the base's bytes afterwards on the same connection.
// The user name may be one that is in neither file, as yard-base and far-base are: the password
// decides.
std::string ntrip2Upload(const std::string& mountpoint, const std::string& user,
                         const std::string& password) {
  return "POST /" + mountpoint + " HTTP/1.1\r\nHost: 127.0.0.1:1102\r\n"
         "Authorization: Basic " + base64(user + ":" + password) +
         "\r\nNtrip-Version: Ntrip/2.0\r\n\r\n";
}

// The 2.0 replies without a body but their status line.
std::string bareReply(const std::string& status) {
  // DATE stands where the caster's real date goes, so compare this text with what receiveReply
  // returns, not with the raw bytes.
  return "HTTP/1.1 " + status + "\r\nNtrip-Version: Ntrip/2.0\r\n"
         "Server: Corvanel/0.1.1\r\nDate: DATE\r\nConnection: close\r\n"
         "Content-Length: 0\r\n\r\n";
}

// Runs a caster that has a sources file beside its accounts file. A test changes settings_ or the
// files first, then calls start(), logs its peers in with base() and loggedInRover(), and may
// change the files and tables again before a reload().
class MountpointsTest : public CasterTest {
 protected:
  void SetUp() override {
    // Both files exist before the test body runs, so a test can overwrite either one ahead of
    // start().
    sources_.write(kSources);
    accounts_.write(kAccounts);
  }

  // Starts with the two files (and the environment's rover account) and
  // the tables set so far; the exit status when start-up fails.
  std::optional<int> open() {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    settings_.sourcePort = 0;
    settings_.clientPort = 0;
    settings_.clientUser = "rover";
    settings_.clientPassword = "rover-pw";
    settings_.sourcesFile = sources_.path();
    settings_.clientsFile = accounts_.path();
    settings_.maxClients = 8;
    caster_ = std::make_unique<Caster>(settings_, out_, errors_);
    // An empty optional means the caster is ready to serve; a number is the exit status, with the
    // reason in errors_.
    return caster_->open();
  }
  // Returns void because the ASSERT macros need it. What has to hold from the first moment, such
  // as settings_.mountpoints or recordDir, must be set before this call.
  void start() {
    ASSERT_EQ(open(), std::nullopt) << errors_.str();
    // Set before the serving thread starts. The tables are copied under the lock because a test
    // may replace them while the caster runs. The optional is always filled here, so reading the
    // tables does not fail in these tests; a failing reload comes from the sources file.
    caster_->readTablesOnReload([this](std::string&) {
      std::lock_guard<std::mutex> lock(tablesMutex_);
      return std::optional<std::vector<MountpointSettings>>(reloadedTables_);
    });
    // Serving goes on until stop_ is set. A test that needs the caster's last output sets stop_
    // and joins this thread itself.
    thread_ = std::thread([this] { caster_->serve(&stop_); });
  }

  // Uses EXPECT since it returns a value. The connection lives as long as the returned peer:
  // resetting the pointer is how a test makes a base drop out.
  std::unique_ptr<Peer> base(const std::string& login) {
    auto src = source();
    EXPECT_TRUE(src->send(login));
    EXPECT_EQ(src->receive(kReply.size()), kReply);
    return src;
  }
  // Fits 1.0 logins, as it expects kReply; a 2.0 login is answered with kNtrip2StreamReply.
  std::unique_ptr<Peer> loggedInRover(const std::string& login) {
    auto rov = rover();
    EXPECT_TRUE(rov->send(login));
    EXPECT_EQ(rov->receive(kReply.size()), kReply);
    return rov;
  }
  // Reads just as many bytes as were sent, so the rover must have nothing unread from before: a
  // stray byte from elsewhere would come first and make the comparison fail.
  void expectStreaming(Peer& src, Peer& rov, const std::string& piece) {
    ASSERT_TRUE(src.send(piece));
    EXPECT_EQ(rov.receive(piece.size()), piece);
  }
  // The count is taken before the request, so an equal line from an earlier reload does not end
  // the wait. With one such line in the log already, it waits for the second.
  void reload(const std::string& line) {
    const int before = log_.occurrences(line);
    caster_->requestReload();
    ASSERT_TRUE(log_.waitFor(line, before + 1)) << log_.text();
  }
  // Takes effect at the next reload(); at start-up the tables come from settings_.mountpoints.
  void setReloadedTables(std::vector<MountpointSettings> tables) {
    std::lock_guard<std::mutex> lock(tablesMutex_);
    reloadedTables_ = std::move(tables);
  }

  // Sources and accounts files share the name:hash line form, so one helper type writes both.
  AccountsFile sources_;
  AccountsFile accounts_;
  std::ostringstream errors_;
  // Guards reloadedTables_ between the test and the callback set in start().
  std::mutex tablesMutex_;
  std::vector<MountpointSettings> reloadedTables_;
};

// With rovers left empty as an optional, the table has no list and the accounts may log in; a list
// lets on just the users it names. A maxClients of 0 means no limit of the mountpoint's own, not a
// limit of zero.
MountpointSettings tableOf(const std::string& name,
                           std::optional<std::vector<std::string>> rovers,
                           std::size_t maxClients = 0) {
  MountpointSettings table;
  table.name = name;
  table.rovers = std::move(rovers);
  table.maxClients = maxClients;
  return table;
}

TEST_F(MountpointsTest, EachRoverGetsExactlyItsOwnBasesBytes) {
  start();
  // FARM comes before FIELD although the sources file declares them the other way round: the names
  // are sorted.
  EXPECT_EQ(log_.occurrences("Corvanel NTRIP caster - 2 mountpoints (FARM, FIELD), up to 8 "
                            "rovers\n"),
            1);
  // The number of sources is the number of declared mountpoints, here 2.
  EXPECT_EQ(log_.occurrences("Server limits: 8 clients, 8 clients per source, 2 sources \n"),
            1)
      << log_.text();
  auto farm = base("SOURCE tractor-pw /FARM\r\nSource-Agent: NTRIP RTKLIB/2.4.3\r\n\r\n");
  // Some bases leave the '/' out.
  auto field = base("SOURCE drone-pw FIELD\r\n\r\n");
  auto farmRover = loggedInRover(roverLogin("FARM", "tractor", "tractor-pw"));
  // This account is the one from the settings, which keeps working beside the accounts file.
  auto fieldRover = loggedInRover(roverLogin("FIELD", "rover", "rover-pw"));
  auto fieldRover2 = loggedInRover(roverLogin("FIELD", "drone", "drone-pw"));
  // The seeds are 0, 1, 2 for FARM and 10, 11, 12 for FIELD, and the lengths differ too, so bytes
  // that reach the wrong rover cannot pass for the right ones.
  for (int round = 0; round < 3; ++round) {
    const std::string farmBytes = randomBytes(700, static_cast<unsigned>(round));
    const std::string fieldBytes = randomBytes(500, static_cast<unsigned>(round + 10));
    // Both pieces are sent before either is read, so the two streams are under way at the same
    // time.
    ASSERT_TRUE(farm->send(farmBytes));
    ASSERT_TRUE(field->send(fieldBytes));
    EXPECT_EQ(farmRover->receive(farmBytes.size()), farmBytes);
    EXPECT_EQ(fieldRover->receive(fieldBytes.size()), fieldBytes);
    EXPECT_EQ(fieldRover2->receive(fieldBytes.size()), fieldBytes);
  }
  // The reads above stop at the expected length; this catches bytes that come after it.
  EXPECT_TRUE(farmRover->silentFor(100ms)) << "nothing of FIELD's reaches FARM's rover";
  // A base going leaves the other mountpoint streaming, and its own rover
  // waiting for the next base.
  farm.reset();
  // Without this wait the next FARM login could arrive while the old base still holds the
  // mountpoint, and be kept waiting behind it.
  ASSERT_TRUE(log_.waitFor("source disconnected\n"));
  expectStreaming(*field, *fieldRover, "field goes on");
  auto again = source();
  // Taken before the request goes out, so the date in the reply cannot be earlier.
  const std::time_t since = std::time(nullptr);
  ASSERT_TRUE(again->send(ntrip2Upload("FARM", "yard-base", "tractor-pw")));
  EXPECT_EQ(receiveReply(*again, kNtrip2SourceReply, since), kNtrip2SourceReply);
  expectStreaming(*again, *farmRover, "farm is back");
}

TEST_F(MountpointsTest, ABaseLogsInOnlyToADeclaredMountpointWithItsPassword) {
  settings_.statusPort = freePort();
  start();
  // The peer cannot tell a mistyped mountpoint from a wrong password; the
  // operator's line can.
  struct Case {
    const char* name;
    std::string login;
    std::string why;
  };
  // In the escaped name the request carries a real quote and a real ESC byte (the hex escape ends
  // at R, which is no hex digit), while the log must show them written out as text.
  const Case refused[] = {
      {"other mountpoint's password", "SOURCE drone-pw /FARM\r\n\r\n", ": wrong password\n"},
      {"undeclared mountpoint", "SOURCE tractor-pw /BARN\r\n\r\n",
       ": undeclared mountpoint BARN\n"},
      {"case matters", "SOURCE tractor-pw /farm\r\n\r\n", ": undeclared mountpoint farm\n"},
      {"the name is escaped", "SOURCE tractor-pw /F\"A\x1bRM\r\n\r\n",
       ": undeclared mountpoint F\\\"A\\x1bRM\n"},
      {"the environment's password is not one", "SOURCE src-pw /FARM\r\n\r\n",
       ": wrong password\n"},
  };
  // Counts the failed logins so far, so each round waits for its own line: the first for one, the
  // fifth for five.
  int failures = 0;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // Two cases share the wrong password text, so the second of them starts from 1 and must end at
    // 2.
    const auto before = log_.occurrences(c.why);
    auto src = source();
    ASSERT_TRUE(src->send(c.login));
    ASSERT_TRUE(log_.waitFor("sources login failed", ++failures)) << log_.text();
    EXPECT_EQ(log_.occurrences(c.why), before + 1) << log_.text();
    EXPECT_TRUE(src->silentFor(0ms));
  }
  // FIELD is declared but has another password, BARN is not declared; both must get the same reply
  // apart from the name in it.
  for (const std::string mountpoint : {"FIELD", "BARN"}) {
    SCOPED_TRACE(mountpoint);
    std::string unauthorized = kNtrip2Unauthorized;
    // The expected reply is written for the mountpoint MOUNT; the 6 characters replaced are the
    // slash and that name.
    unauthorized.replace(unauthorized.find("/MOUNT"), 6, "/" + mountpoint);
    auto src = source();
    const std::time_t since = std::time(nullptr);
    ASSERT_TRUE(src->send(ntrip2Upload(mountpoint, "base", "tractor-pw")));
    EXPECT_EQ(receiveReply(*src, unauthorized, since), unauthorized);
    EXPECT_TRUE(src->closedByCaster());
  }
  // One from the 1.0 login in the table above, one from the 2.0 upload.
  EXPECT_EQ(log_.occurrences(": undeclared mountpoint BARN\n"), 2) << log_.text();
  EXPECT_EQ(log_.occurrences("source login OK"), 0);
  // The page's events and counts say it too; the count leaves out the name.
  Peer status(caster_->statusPort());
  ASSERT_TRUE(status.send("GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n"));
  // JSON text cannot hold a raw control character, so this mark does not turn up and the whole
  // reply is read.
  const std::string json = status.receiveUntil("\x01never");
  EXPECT_NE(json.find(": undeclared mountpoint BARN\""), std::string::npos) << json;
  // Four are BARN, farm and the escaped name over 1.0, and BARN again over 2.0. The wrong
  // passwords are not part of this count.
  EXPECT_NE(json.find("{\"side\":\"source\",\"reason\":\"undeclared mountpoint\",\"count\":4}"),
            std::string::npos)
      << json;
  const std::time_t since = std::time(nullptr);

  auto field = source();
  ASSERT_TRUE(field->send(ntrip2Upload("FIELD", "far-base", "drone-pw")));
  EXPECT_EQ(receiveReply(*field, kNtrip2SourceReply, since), kNtrip2SourceReply);
  auto rov = loggedInRover(roverLogin("FIELD", "drone", "drone-pw"));
  expectStreaming(*field, *rov, "2.0 upload");
}

// A second base on a live mountpoint waits as it does today; one on
// another mountpoint goes live at once.
TEST_F(MountpointsTest, TakeoverRulesHoldPerMountpoint) {
  start();
  auto farm = base("SOURCE tractor-pw FARM\r\n\r\n");
  auto farmRover = loggedInRover(roverLogin("FARM", "tractor", "tractor-pw"));
  // A piece every 100 ms keeps the first base live. Declared after farm, the sender is destroyed
  // before the peer it writes to.
  PeriodicSender live(*farm, [](int) { return std::string("farm"); }, 100ms);
  auto second = source();
  ASSERT_TRUE(second->send("SOURCE tractor-pw FARM\r\n\r\n"));
  ASSERT_TRUE(log_.waitFor("sources login waiting, the current source is live\n"));
  // This login gets its reply while the second FARM base is still waiting, so the wait does not
  // spread to other mountpoints.
  auto field = base("SOURCE drone-pw FIELD\r\n\r\n");
  auto fieldRover = loggedInRover(roverLogin("FIELD", "drone", "drone-pw"));
  expectStreaming(*field, *fieldRover, "field");
  EXPECT_TRUE(second->silentFor(200ms));
  live.stop();
  // The waiting base is let on once the first has been silent for a while, hence the longer limit
  // of 10 s.
  EXPECT_EQ(second->receive(kReply.size(), 10s), kReply);
  ASSERT_TRUE(second->send("next"));
  // The rover still has unread farm pieces in front, so the new base's bytes are searched for
  // instead of compared from the start.
  EXPECT_NE(farmRover->receiveUntil("next").find("next"), std::string::npos);
}

// What a rover's request gets: FARM is live and lets only tractor on,
// FIELD is declared with no base, BARN is declared nowhere.
TEST_F(MountpointsTest, RoverRequestsGetTheirAnswer) {
  settings_.mountpoints = {tableOf("FARM", std::vector<std::string>{"tractor"})};
  start();
  auto farm = base("SOURCE tractor-pw FARM\r\n\r\n");
  // The length is 51 bytes for the FARM line and 16 for the end line, with their line ends, so 67.
  // FIELD is missing from the table because it has no base.
  const std::string farmTable =
      "SOURCETABLE 200 OK\r\nServer: Corvanel/0.1.1\r\nContent-Type: text/plain\r\n"
      "Content-Length: 67\r\n\r\n"
      "STR;FARM;FARM;RTCM 3;;0;;;;0.00;0.00;0;0;;;B;N;0;\r\nENDSOURCETABLE\r\n";
  const std::string streams = "ICY 200 OK\r\n";
  const std::string streams2 = kNtrip2StreamReply;
  const std::string forbidden = bareReply("403 Forbidden");
  const std::string notFound = bareReply("404 Not Found");
  const std::string silent;  // a failed 1.0 login: no answer, left open
  struct Case {
    const char* mountpoint;
    const char* user;
    const char* password;
    bool ntrip2;
    const std::string& answer;
    bool closes;
  };
  // The FIELD row with a wrong password gets the same table as the one with the right password:
  // that no base is there settles the answer before the login does. The rover rows show that the
  // settings' account is bound by the list as well.
  const Case cases[] = {
      {"FARM", "tractor", "tractor-pw", false, streams, false},
      {"FARM", "tractor", "tractor-pw", true, streams2, false},
      {"FARM", "drone", "drone-pw", false, silent, false},
      {"FARM", "drone", "drone-pw", true, forbidden, true},
      {"FARM", "rover", "rover-pw", true, forbidden, true},
      {"FIELD", "drone", "drone-pw", false, farmTable, true},
      {"FIELD", "drone", "drone-pw", true, notFound, true},
      {"FIELD", "drone", "wrong", false, farmTable, true},
      {"BARN", "tractor", "tractor-pw", false, farmTable, true},
      {"BARN", "tractor", "tractor-pw", true, notFound, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mountpoint) + " " + c.user + (c.ntrip2 ? " 2.0" : " 1.0"));
    auto rov = rover();
    const std::time_t since = std::time(nullptr);
    ASSERT_TRUE(rov->send(roverLogin(c.mountpoint, c.user, c.password, c.ntrip2)));
    // There is no reply to read, so the log tells when the caster has decided. The 1.0 row stands
    // before the 2.0 refusals for FARM, so the line found is its own.
    if (c.answer.empty()) {
      ASSERT_TRUE(log_.waitFor(" may not use mountpoint FARM\n"))
          << log_.text();
      EXPECT_TRUE(rov->silentFor(0ms));
      continue;
    }
    EXPECT_EQ(receiveReply(*rov, c.answer, since), c.answer);
    // An expected close may take up to the wait limit; a stream that should stay open is checked
    // at once, without waiting.
    EXPECT_EQ(rov->closedByCaster(c.closes ? kWaitLimit : 0ms), c.closes);
  }
}

TEST_F(MountpointsTest, TheSourcetableListsLiveMountpointsInOrderOperatorFieldsFirst) {
  // No rovers list is set, only fields for the sourcetable.
  MountpointSettings farm = tableOf("FARM", std::nullopt);
  farm.identifier = "Yard";
  farm.country = "DEU";
  farm.latitude = 52.5;
  farm.longitude = 13.25;
  farm.nmea = true;
  settings_.mountpoints = {farm};
  start();
  // The base's own header names another identifier and country; the
  // operator's win, its other fields stay.
  auto farmBase = base("SOURCE tractor-pw FARM\r\nSTR: STR;X;Base;RTCM 3.3;;2;GPS;Net;FRA;"
                       "1.00;2.00;0;0;sNTRIP;none;B;N;9600;\r\n\r\n");
  auto fieldBase = base("SOURCE drone-pw FIELD\r\n\r\n");
  auto rov = rover();
  ASSERT_TRUE(rov->send("GET / HTTP/1.0\r\n\r\n"));
  // In FARM's line X gives way to the mountpoint's name, Base to Yard, FRA to DEU, 1.00 and 2.00
  // to 52.50 and 13.25, and the nmea field 0 to 1. RTCM 3.3, GPS, Net and 9600 are the base's.
  // FIELD's base sent no header, so its line holds the defaults.
  const std::string body =
      "STR;FARM;Yard;RTCM 3.3;;2;GPS;Net;DEU;52.50;13.25;1;0;sNTRIP;none;B;N;9600;\r\n"
      "STR;FIELD;FIELD;RTCM 3;;0;;;;0.00;0.00;0;0;;;B;N;0;\r\n"
      "ENDSOURCETABLE\r\n";
  const std::string table = rov->receiveUntil("ENDSOURCETABLE\r\n");
  // The 4 skips the blank line that ends the head, so the body alone is compared.
  EXPECT_EQ(table.substr(table.find("\r\n\r\n") + 4), body);
}

TEST_F(MountpointsTest, AMountpointsOwnLimitLeavesTheOthersOpen) {
  // One rover at a time on FARM; FIELD has no table and keeps to the caster's limit of 8.
  settings_.mountpoints = {tableOf("FARM", std::nullopt, 1)};
  start();
  EXPECT_EQ(log_.occurrences("Server limits: 8 clients, 8 clients per source, 2 sources \n"),
            1)
      << log_.text();
  auto farm = base("SOURCE tractor-pw FARM\r\n\r\n");
  auto field = base("SOURCE drone-pw FIELD\r\n\r\n");
  auto first = loggedInRover(roverLogin("FARM", "tractor", "tractor-pw"));
  // The password is right and FARM has no rovers list, so the limit is the one reason left to
  // refuse. The login is 2.0 to get a status that can be compared.
  auto refused = rover();
  const std::time_t since = std::time(nullptr);
  ASSERT_TRUE(refused->send(roverLogin("FARM", "drone", "drone-pw", true)));
  const std::string unavailable = bareReply("503 Service Unavailable");
  EXPECT_EQ(receiveReply(*refused, unavailable, since), unavailable);
  EXPECT_TRUE(log_.waitFor("clients limit of 1 on mountpoint FARM reached"));
  auto fieldRover = loggedInRover(roverLogin("FIELD", "drone", "drone-pw"));
  expectStreaming(*field, *fieldRover, "field");
  // The same account again replaces its own on that mountpoint.
  auto again = loggedInRover(roverLogin("FARM", "tractor", "tractor-pw"));
  // The new login takes over the one place, so the count stays at 1 and the limit does not refuse
  // it.
  EXPECT_TRUE(first->closedByCaster());
  expectStreaming(*farm, *again, "farm");
}

TEST_F(MountpointsTest, ReloadOpensClosesAndChangesMountpointsWhileOthersStream) {
  settings_.mountpoints = {tableOf("FIELD", std::nullopt)};
  // The reloaded tables start out empty, so they are first set to those of the start-up.
  setReloadedTables(settings_.mountpoints);
  start();
  auto farm = base("SOURCE tractor-pw FARM\r\n\r\n");
  auto field = base("SOURCE drone-pw FIELD\r\n\r\n");
  auto farmRover = loggedInRover(roverLogin("FARM", "tractor", "tractor-pw"));
  auto fieldDrone = loggedInRover(roverLogin("FIELD", "drone", "drone-pw"));
  auto fieldTractor = loggedInRover(roverLogin("FIELD", "tractor", "tractor-pw"));

  // BARN opens, with tractor's password; FIELD lets only drone on now.
  sources_.write(kSources + "BARN:" + kTractorHash2 + "\n");
  // File and tables are both in place before the one reload, which applies them together.
  setReloadedTables({tableOf("FIELD", std::vector<std::string>{"drone"})});
  reload("sources file reloaded, 3 mountpoints\n");
  EXPECT_EQ(log_.occurrences("mountpoint BARN added\n"), 1);
  EXPECT_TRUE(fieldTractor->closedByCaster());
  EXPECT_EQ(log_.occurrences("clients no longer allowed on mountpoint FIELD, closed"), 1);
  expectStreaming(*farm, *farmRover, "farm on");
  expectStreaming(*field, *fieldDrone, "field on");
  // The base uses BARN's source password, the rover next to it tractor's account password; the two
  // are checked apart.
  auto barn = base("SOURCE tractor-pw2 BARN\r\n\r\n");
  auto barnRover = loggedInRover(roverLogin("BARN", "tractor", "tractor-pw"));
  expectStreaming(*barn, *barnRover, "barn");

  // FARM goes with its base and rover; FIELD's password changes, which
  // drops its base only.
  sources_.write("FIELD:" + kCrewHash + "\nBARN:" + kTractorHash2 + "\n");
  reload("sources file reloaded, 2 mountpoints\n");
  EXPECT_TRUE(farm->closedByCaster());
  EXPECT_TRUE(farmRover->closedByCaster());
  EXPECT_TRUE(field->closedByCaster());
  // One line for the base and one for the rover.
  EXPECT_EQ(log_.occurrences("mountpoint FARM removed from the sources file, closed"), 2);
  EXPECT_EQ(log_.occurrences("source password of mountpoint FIELD changed, closed"), 1);
  expectStreaming(*barn, *barnRover, "barn on");
  auto newField = base("SOURCE crew-pw FIELD\r\n\r\n");
  expectStreaming(*newField, *fieldDrone, "the drone stayed for the new base");

  // A reload that fails changes nothing.
  sources_.write("FIELD:plain\n");
  // Matches the start of the line, as the reason follows it. The broken file has no BARN line
  // either, so BARN still streaming below shows that nothing of it was applied.
  reload("not reloaded, the accounts and mountpoints stay as they were: ");
  expectStreaming(*barn, *barnRover, "barn still");
  expectStreaming(*newField, *fieldDrone, "field still");
}

// Makes a nearest-base mountpoint, which takes no base of its own but names the mountpoints it
// draws on.
MountpointSettings poolOf(const std::string& name, std::vector<std::string> members) {
  MountpointSettings table;
  table.name = name;
  table.nearest = std::move(members);
  return table;
}

TEST_F(MountpointsTest, StartUpRefusesTablesThatDoNotFitTheFiles) {
  struct Case {
    const char* name;
    std::vector<MountpointSettings> tables;
    bool sourcesFile;
    std::string error;
  };
  // Each case has one mistake, because the whole error text is compared. In the pool of a pool,
  // NEAR itself is in order and the complaint is about NEARER.
  const Case cases[] = {
      {"undeclared", {tableOf("BARN", std::nullopt)}, true,
       "[[mountpoint]] BARN: name: the sources file does not declare it"},
      {"no such rover", {tableOf("FARM", std::vector<std::string>{"tractor", "combine"})},
       true, "[[mountpoint]] FARM: rovers: combine is no account"},
      {"no sources file", {tableOf("FARM", std::nullopt)}, false,
       "[[mountpoint]] FARM: name: mountpoints are declared in a sources file "
       "(sources_file), and there is none"},
      {"pool of an undeclared base", {poolOf("NEAR", {"FARM", "BARN"})}, true,
       "[[mountpoint]] NEAR: nearest: BARN is neither in the sources file nor relayed"},
      {"pool with a base", {poolOf("FARM", {"FIELD"})}, true,
       "[[mountpoint]] FARM: nearest: the sources file declares it too (a nearest-base "
       "mountpoint takes no base)"},
      {"pool of a pool", {poolOf("NEAR", {"FARM"}), poolOf("NEARER", {"NEAR"})}, true,
       "[[mountpoint]] NEARER: nearest: NEAR is a nearest-base mountpoint"},
      {"pool without sources file", {poolOf("NEAR", {"*"})}, false,
       "[[mountpoint]] NEAR: nearest: its members are declared in a sources file "
       "(sources_file), and there is none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is shared by the cases; without emptying it the exact comparison below would see
    // the earlier errors too.
    errors_.str("");
    settings_.mountpoints = c.tables;
    // The settings are made here and not by open(), which sets a sources file in every case.
    settings_.sourcesFile.clear();
    settings_.sourcePort = 0;
    settings_.clientPort = 0;
    settings_.clientsFile = accounts_.path();
    if (c.sourcesFile) settings_.sourcesFile = sources_.path();
    Caster caster(settings_, out_, errors_);
    EXPECT_EQ(caster.open(), 2);
    EXPECT_EQ(errors_.str(), "corvanel: " + c.error + "\n");
  }
  sources_.write("FARM:" + kTractorHash + "\nFA RM:" + kDroneHash + "\n");
  errors_.str("");
  settings_.mountpoints.clear();
  EXPECT_EQ(open(), 2);
  EXPECT_EQ(errors_.str(), "corvanel: sources_file " + sources_.path() +
                               ", line 2: not a mountpoint name (1 to 100 letters, "
                               "digits, '.', '_' and '-')\n");
}

// Once a minute each mountpoint's bytes of the minute go into its hour and,
// in the operator's log, into a line of its own; a new base's count starts
// afresh.
TEST(MountpointMinutes, EachMountpointGetsItsMinuteAndItsLine) {
  CasterSettings settings;
  settings.sourcesFile = "sources";
  settings.logStyle = CasterSettings::LogStyle::operatorLog;
  std::ostringstream out;
  // Works on the state directly, with no caster, sockets or waiting: each call of sampleMinute
  // stands for one minute gone by.
  CasterState state(settings, out);
  for (const char* name : {"FARM", "FIELD"}) {
    state.mounts.push_back(std::make_unique<Mount>());
    state.mounts.back()->name = name;
  }
  Mount& farm = *state.mounts[0];
  // Any handle that is not the invalid one makes the mountpoint count as live; no socket is opened
  // for it.
  farm.handle = static_cast<SocketHandle>(5);
  farm.source.figures.bytes = 6000;
  sampleMinute(state);
  farm.source.figures.bytes = 9000;
  sampleMinute(state);
  farm.source.figures.bytes = 100;  // a new base
  sampleMinute(state);
  // The source's figure is a running total, so 9000 after 6000 gives 3000. A total below the last
  // one, 100 after 9000, is taken as counted from zero; subtracting would wrap around.
  EXPECT_EQ(farm.minuteBytes, (std::vector<std::uint64_t>{6000, 3000, 100}));
  EXPECT_EQ(state.mounts[1]->minuteBytes, (std::vector<std::uint64_t>{0, 0, 0}));
  const std::string log = out.str();
  EXPECT_NE(log.find("mountpoint FARM live, 6000 bytes in the last minute to 0 rovers"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("mountpoint FIELD down, 0 bytes in the last minute to 0 rovers"),
            std::string::npos)
      << log;
  // With the three above this makes 73 samples, of which the last 60 are kept.
  for (int minute = 0; minute < 70; ++minute) sampleMinute(state);
  EXPECT_EQ(farm.minuteBytes.size(), 60u);
  // The number 5 is not a socket of this test, so it is taken back before the state is destroyed.
  farm.handle = kInvalidSocket;
}

// Each declared mountpoint is recorded under its own name, the bytes of its
// own base only; its table's record = false leaves it out.
TEST_F(MountpointsTest, EachMountpointIsRecordedUnderItsNameUnlessItsTableSaysNo) {
  ScratchFolder folder;
  settings_.recordDir = folder.text();
  MountpointSettings field = tableOf("FIELD", std::nullopt);
  field.record = false;
  settings_.mountpoints = {field};
  start();
  auto farm = base("SOURCE tractor-pw FARM\r\n\r\n");
  auto fieldBase = base("SOURCE drone-pw /FIELD\r\n\r\n");
  auto farmRover = loggedInRover(roverLogin("FARM", "tractor", "tractor-pw"));
  auto fieldRover = loggedInRover(roverLogin("FIELD", "drone", "drone-pw"));
  std::string farmBytes;
  // The two bases take turns, so FIELD bytes that strayed into FARM's recording would sit between
  // its pieces and show.
  for (int round = 0; round < 3; ++round) {
    const std::string farmPiece = randomBytes(700, static_cast<unsigned>(round));
    const std::string fieldPiece = randomBytes(500, static_cast<unsigned>(round + 10));
    expectStreaming(*farm, *farmRover, farmPiece);
    expectStreaming(*fieldBase, *fieldRover, fieldPiece);
    farmBytes += farmPiece;
  }
  // The recorder writes all it holds before serve returns.
  stop_ = true;
  thread_.join();
  // Compared inside EXPECT_TRUE so that a failure does not print 2100 random bytes.
  EXPECT_TRUE(recorded(folder, "FARM") == farmBytes) << "recorded bytes differ";
  // FIELD did stream above, so its missing folder is due to the table and not to a lack of bytes.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "FIELD"));
}

}  // namespace
}  // namespace corvanel::testing

namespace corvanel::testing {
namespace {

// A base with the right password that logs in and drops over and over:
// the operator's log writes a few of its lines a minute and sums up the
// rest, the page counts every login.
TEST_F(MountpointsTest, AFlappingBaseIsSummedUpInTheOperatorsLogAndCountedOnThePage) {
  settings_.logStyle = CasterSettings::LogStyle::operatorLog;
  settings_.statusPort = freePort();
  start();
  auto field = base("SOURCE drone-pw FIELD\r\n\r\n");
  constexpr int kFlaps = 100;
  // Taken after the steady base's login, so the measure covers the flapping alone.
  const std::size_t before = log_.text().size();
  const auto started = Clock::now();
  for (int i = 1; i <= kFlaps; ++i) {
    auto farm = base("SOURCE tractor-pw FARM\r\n\r\n");
    // Gone once the caster has closed its end too: the next login would
    // wait behind it otherwise.
    farm->finishSending();
    ASSERT_TRUE(farm->closedByCaster()) << i;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const std::size_t written = log_.text().size() - before;
  // Allows 2048 bytes a second, and one full second for a quicker run. Written out in full, 100
  // logins and 100 disconnects would pass that within a second by their fixed words alone.
  EXPECT_LE(static_cast<double>(written), 2048 * std::max(seconds, 1.0))
      << written << " bytes in " << seconds << " s:\n" << log_.text();

  Peer page(caster_->statusPort());
  ASSERT_TRUE(page.send("GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string json = page.receiveUntil("\x01never");
  // All 100 logins are counted although the log wrote out few of them, and FARM is down after the
  // last one.
  EXPECT_NE(json.find("{\"name\":\"FARM\",\"live\":false,\"rovers\":0,\"source_logins\":" +
                      std::to_string(kFlaps) + ","),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"name\":\"FIELD\",\"live\":true,\"rovers\":0,\"source_logins\":1,"),
            std::string::npos)
      << json;

  // The summary, once the minute is over (here: as the caster stops), has
  // every line that was not written.
  stop_ = true;
  // The log is read after the join, when the summary has been written.
  thread_.join();
  const std::string log = log_.text();
  // Each flap makes two lines, a login and a disconnect, so 200 in all. Three were written out,
  // two logins and one disconnect, which leaves 197: 98 logins and 99 disconnects.
  const std::string summary = "mountpoint FARM: " + std::to_string(2 * kFlaps - 3) +
                              " more lines in the last ";
  EXPECT_NE(log.find(summary), std::string::npos) << log;
  const std::size_t at = log.find(summary);
  // Cut to the summary's own line, so the two counts are not found somewhere else in the log.
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find(std::to_string(kFlaps - 2) + " x \"source login OK: "), std::string::npos)
      << line;
  EXPECT_NE(line.find(std::to_string(kFlaps - 1) + " x \"source disconnected: "),
            std::string::npos)
      << line;
  // The steady base's lines are its own, never summed up with FARM's.
  EXPECT_EQ(log.find("mountpoint FIELD: "), std::string::npos) << log;
}

}  // namespace
}  // namespace corvanel::testing
