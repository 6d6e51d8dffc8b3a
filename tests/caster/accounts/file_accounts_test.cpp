// Rovers logging in with the clients file's accounts, and the file
// reloaded while they stream. POSIX: the hashes need libxcrypt.
#include <gtest/gtest.h>

#include <sstream>

#include "caster/accounts/accounts_fixture.h"
#include "caster_fixture.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

std::string roverLogin(const std::string& user, const std::string& password) {
  return "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP RTKLIB/2.4.3\r\n"
         "Authorization: Basic " + base64(user + ":" + password) + "\r\n\r\n";
}

std::string ntrip2RoverLogin(const std::string& user, const std::string& password) {
  return "GET /MOUNT HTTP/1.1\r\nHost: 127.0.0.1:1103\r\n"
         "Authorization: Basic " + base64(user + ":" + password) +
         "\r\nNtrip-Version: Ntrip/2.0\r\n\r\n";
}

const std::string kFarm = "# the farm\n"
                          "tractor:" + kTractorHash + "\n"
                          "drone:" + kDroneHash + "\n";

class FileAccountsTest : public CasterTest {
 protected:
  // Starts with the file, and with the environment's rover account
  // (rover:rover-pw) only when asked.
  void startWithFile(bool environmentAccount, std::size_t maxClients = 4) {
    settings_.sourcePort = 0;
    settings_.clientPort = 0;
    settings_.sourcePassword = "src-pw";
    if (environmentAccount) {
      settings_.clientUser = "rover";
      settings_.clientPassword = "rover-pw";
    }
    settings_.clientsFile = file_.path();
    // A farm's devices stream side by side, each on its own account.
    settings_.maxClients = maxClients;
    caster_ = std::make_unique<Caster>(settings_, out_, errors_);
    ASSERT_EQ(caster_->open(), std::nullopt) << errors_.str();
    thread_ = std::thread([this] { caster_->serve(&stop_); });
    src_ = source();
    ASSERT_TRUE(src_->send(kSourceLogin));
    ASSERT_EQ(src_->receive(kReply.size()), kReply);
  }

  std::unique_ptr<Peer> loggedInRover(const std::string& login) {
    auto rov = rover();
    EXPECT_TRUE(rov->send(login));
    EXPECT_EQ(rov->receive(kReply.size()), kReply);
    return rov;
  }

  // The source sends a piece and the rover gets it, none lost, none late.
  void expectStreaming(Peer& rov, const std::string& piece) {
    ASSERT_TRUE(src_->send(piece));
    EXPECT_EQ(rov.receive(piece.size()), piece);
  }

  void reload(const std::string& line) {
    const int before = log_.occurrences(line);
    caster_->requestReload();
    ASSERT_TRUE(log_.waitFor(line, before + 1)) << log_.text();
  }

  AccountsFile file_;
  std::ostringstream errors_;
  std::unique_ptr<Peer> src_;
};

TEST_F(FileAccountsTest, EachHashKindLogsInBesideTheEnvironmentAccount) {
  file_.write(kFarm + "crew:" + kCrewHash + "\n");
  startWithFile(true);
  struct Case {
    const char* name;
    std::string login;
  };
  const Case cases[] = {
      {"yescrypt", roverLogin("tractor", "tractor-pw")},
      {"bcrypt", roverLogin("drone", "drone-pw")},
      {"SHA-512", roverLogin("crew", "crew-pw")},
      {"environment", kRoverLogin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rov = loggedInRover(c.login);
    expectStreaming(*rov, std::string(c.name) + " data");
  }
  auto rov = rover();
  const std::time_t since = std::time(nullptr);
  ASSERT_TRUE(rov->send(ntrip2RoverLogin("drone", "drone-pw")));
  EXPECT_EQ(receiveReply(*rov, kNtrip2StreamReply, since), kNtrip2StreamReply);
  expectStreaming(*rov, "2.0 data");
}

TEST_F(FileAccountsTest, RefusesWrongPasswordsUnknownUsersAndAnEmptyAccount) {
  file_.write(kFarm);
  // No environment account: empty credentials must not pass as one.
  startWithFile(false);
  // Each line names the user tried, escaped: the operator finds the device
  // with the wrong password, and a name cannot forge a line.
  const std::pair<std::string, std::string> logins[] = {
      // another account's password
      {roverLogin("tractor", "drone-pw"), "user \"tractor\": wrong credentials\n"},
      {roverLogin("nobody", "tractor-pw"), "user \"nobody\": wrong credentials\n"},
      {roverLogin("", ""), "user \"\": wrong credentials\n"},
      {roverLogin("tractor", ""), "user \"tractor\": wrong credentials\n"},
      {roverLogin("x\"\nclients login OK", "pw"),
       "user \"x\\\"\\x0aclients login OK\": wrong credentials\n"},
  };
  int failures = 0;
  for (const auto& [login, line] : logins) {
    SCOPED_TRACE(login);
    auto rov = rover();
    ASSERT_TRUE(rov->send(login));
    ASSERT_TRUE(log_.waitFor(": wrong credentials\n", ++failures)) << log_.text();
    EXPECT_TRUE(log_.waitFor(line)) << log_.text();
    EXPECT_TRUE(rov->silentFor(0ms)) << "a failed 1.0 login gets no answer";
  }
  auto rov = rover();
  const std::time_t since = std::time(nullptr);
  ASSERT_TRUE(rov->send(ntrip2RoverLogin("drone", "tractor-pw")));
  EXPECT_EQ(receiveReply(*rov, kNtrip2Unauthorized, since), kNtrip2Unauthorized);
  EXPECT_TRUE(rov->closedByCaster());
  EXPECT_EQ(log_.occurrences("clients login OK\n"), 0);
  // The failed 1.0 connection takes its next request on the same link.
  auto again = rover();
  ASSERT_TRUE(again->send(roverLogin("tractor", "nope") + roverLogin("tractor", "tractor-pw")));
  EXPECT_EQ(again->receive(kReply.size()), kReply);
}

// Guesses against the file cost hashing time on the worker, and the side's
// budget still caps them: a rover that comes after the flood still gets in.
TEST_F(FileAccountsTest, GuessesAtFileAccountsAreHeldToTheBudget) {
  file_.write(kFarm);
  startWithFile(false);
  std::string guesses;
  for (int i = 0; i < 200; ++i) guesses += roverLogin("drone", "guess" + std::to_string(i));
  auto began = Clock::now();
  std::vector<std::unique_ptr<Peer>> flood;
  for (int i = 0; i < 8; ++i) {
    flood.push_back(rover());
    ASSERT_TRUE(flood.back()->send(guesses.substr(0, 2000)));
  }
  ASSERT_TRUE(log_.waitFor("clients login failed", 10));
  auto real = rover();
  ASSERT_TRUE(real->send(roverLogin("drone", "drone-pw")));
  EXPECT_EQ(real->receive(kReply.size(), 5s), kReply);
  auto took = Clock::now() - began;
  const int failures = log_.occurrences("login failed");
  EXPECT_LE(failures, failuresAllowed(took)) << failures << " failures";
}

TEST_F(FileAccountsTest, ReloadAddsAndChangesAccountsWhileTheRoverStreams) {
  file_.write(kFarm);
  startWithFile(true);
  auto drone = loggedInRover(roverLogin("drone", "drone-pw"));
  expectStreaming(*drone, "before");
  // tractor gets a new password, crew is new, drone stays.
  file_.write("tractor:" + kTractorHash2 + "\ndrone:" + kDroneHash +
              "\ncrew:" + kCrewHash + "\n");
  reload("clients file reloaded, 3 accounts\n");
  expectStreaming(*drone, "after");
  EXPECT_EQ(log_.occurrences("closed"), 0) << log_.text();

  auto old = rover();
  ASSERT_TRUE(old->send(roverLogin("tractor", "tractor-pw")));
  ASSERT_TRUE(log_.waitFor(": wrong credentials\n"));
  expectStreaming(*drone, "still");
  auto crew = loggedInRover(roverLogin("crew", "crew-pw"));
  expectStreaming(*crew, "crew");
  auto tractor = loggedInRover(roverLogin("tractor", "tractor-pw2"));
  expectStreaming(*tractor, "tractor");
}

// Devices that logged in before come back without a hash, but never past
// a wrong password or an account changed or removed since.
TEST_F(FileAccountsTest, AVerifiedLoginIsRememberedOnlyWhileItHolds) {
  file_.write(kFarm + "crew:" + kCrewHash + "\n");
  startWithFile(false);
  for (const char* device : {"tractor", "drone", "crew"}) {
    auto rov = loggedInRover(roverLogin(device, std::string(device) + "-pw"));
    expectStreaming(*rov, device);
  }
  // Each comes back, as after an outage; a wrong password for a device
  // that was let in is tested, and fails.
  auto again = loggedInRover(roverLogin("crew", "crew-pw"));
  expectStreaming(*again, "again");
  again.reset();
  auto wrong = rover();
  ASSERT_TRUE(wrong->send(roverLogin("crew", "crew-pX")));
  ASSERT_TRUE(log_.waitFor(": wrong credentials\n", 1)) << log_.text();

  // tractor gets a new password, drone goes, crew stays.
  file_.write("tractor:" + kTractorHash2 + "\ncrew:" + kCrewHash + "\n");
  reload("clients file reloaded, 2 accounts\n");
  int failures = 1;
  for (const std::string& login : {roverLogin("tractor", "tractor-pw"),
                                   roverLogin("drone", "drone-pw")}) {
    auto stale = rover();
    ASSERT_TRUE(stale->send(login));
    ASSERT_TRUE(log_.waitFor(": wrong credentials\n", ++failures)) << log_.text();
  }
  auto crew = loggedInRover(roverLogin("crew", "crew-pw"));
  expectStreaming(*crew, "crew");
  auto tractor = loggedInRover(roverLogin("tractor", "tractor-pw2"));
  expectStreaming(*tractor, "tractor");
}

// A fleet reconnecting at once: complete logins waiting for their hash
// hold none of the slots meant for unfinished requests, so none is closed
// to make room while they wait.
TEST_F(FileAccountsTest, CompleteLoginsWaitForTheirHashWithoutTakingSlots) {
  file_.write(kFarm + "crew:" + kCrewHash + "\n");
  settings_.maxLoginsPerSide = 2;
  settings_.maxLoginsPerAddress = 100;  // every test peer is 127.0.0.1
  startWithFile(false, 10);
  // yescrypt: each hash takes long enough for the next rovers to come.
  std::vector<std::unique_ptr<Peer>> fleet;
  for (int i = 0; i < 8; ++i) {
    fleet.push_back(rover());
    ASSERT_TRUE(fleet.back()->send(roverLogin("tractor", "tractor-pw")));
    ASSERT_TRUE(log_.waitFor("revData size :", i + 1));
  }
  for (auto& rov : fleet) EXPECT_EQ(rov->receive(kReply.size(), 10s), kReply);
  EXPECT_EQ(log_.occurrences("too many logins"), 0) << log_.text();
}

// A farm behind one router after a power cut: every device reconnects at
// once from the one address (every test peer is 127.0.0.1), far more than
// the address's four slots and the side's sixteen. A complete login is no
// slow client: each waits for its test, none is closed to make room.
TEST_F(FileAccountsTest, FiftyDevicesBehindOneAddressAllGetIn) {
  file_.write(kFarm);
  startWithFile(false, 60);
  std::vector<std::unique_ptr<Peer>> farm;
  for (int i = 0; i < 50; ++i) {
    farm.push_back(rover());
    ASSERT_TRUE(farm.back()->send(i % 2 ? roverLogin("tractor", "tractor-pw")
                                        : roverLogin("drone", "drone-pw")));
  }
  for (auto& device : farm) EXPECT_EQ(device->receive(kReply.size(), 10s), kReply);
  EXPECT_TRUE(log_.waitFor("clients login OK", 50)) << log_.text();
  EXPECT_EQ(log_.occurrences("too many logins"), 0) << log_.text();
}

TEST_F(FileAccountsTest, ReloadDropsTheRoverWhoseAccountWentOrChanged) {
  struct Case {
    const char* name;
    std::string file;
    std::string line;
  };
  const Case cases[] = {
      {"removed", "drone:" + kDroneHash + "\n",
       "clients account tractor removed in the clients file, closed\n"},
      {"changed", "tractor:" + kTractorHash2 + "\ndrone:" + kDroneHash + "\n",
       "clients account tractor changed in the clients file, closed\n"},
  };
  file_.write(kFarm);
  startWithFile(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_.write(kFarm);
    reload("clients file reloaded, 2 accounts\n");
    auto tractor = loggedInRover(roverLogin("tractor", "tractor-pw"));
    expectStreaming(*tractor, "data");
    file_.write(c.file);
    reload(c.line);
    EXPECT_TRUE(tractor->closedByCaster());
    EXPECT_TRUE(log_.waitFor("waitting clients connected\n", 1));
  }
  // The environment's account is not the file's: its rover stays.
  auto env = loggedInRover(kRoverLogin);
  file_.write("# nobody\n");
  reload("clients file reloaded, 0 accounts\n");
  expectStreaming(*env, "env");
  file_.write("drone:" + kDroneHash + "\n");
  reload("clients file reloaded, 1 account\n");
}

TEST_F(FileAccountsTest, AFailedReloadKeepsTheAccountsAndSaysWhy) {
  file_.write(kFarm);
  startWithFile(false);
  auto drone = loggedInRover(roverLogin("drone", "drone-pw"));
  struct Case {
    const char* name;
    std::string file;
    mode_t mode;
    std::string reason;
  };
  const Case cases[] = {
      {"bad line", kFarm + "crew crew-pw\n", 0600, ", line 4: not user:hash"},
      {"readable by all", kFarm + "crew:" + kCrewHash + "\n", 0644,
       ": others may read or change it (mode 0644); chmod 600 or 640 it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file_.write(c.file, c.mode);
    reload("clients file not reloaded, the accounts stay as they were: " +
           file_.path() + c.reason + "\n");
    EXPECT_NE(errors_.str().find("corvanel: " + file_.path() + c.reason + "\n"),
              std::string::npos)
        << errors_.str();
    expectStreaming(*drone, "streaming");
  }
  auto crew = rover();
  ASSERT_TRUE(crew->send(roverLogin("crew", "crew-pw")));
  ASSERT_TRUE(log_.waitFor(": wrong credentials\n"));
  auto tractor = loggedInRover(roverLogin("tractor", "tractor-pw"));
  expectStreaming(*tractor, "tractor");
}

// At the limit a device of another account is turned away (a 2.0 rover
// told so), while the account already streaming may come back on a new link.
TEST_F(FileAccountsTest, AtTheLimitAnotherAccountIsRefusedAndTheSameOneReplacesItself) {
  file_.write(kFarm);
  startWithFile(false, 1);
  auto tractor = loggedInRover(roverLogin("tractor", "tractor-pw"));
  expectStreaming(*tractor, "first");

  auto drone2 = rover();
  ASSERT_TRUE(drone2->send(ntrip2RoverLogin("drone", "drone-pw")));
  EXPECT_EQ(drone2->receive(std::string("HTTP/1.1 503 Service Unavailable\r\n").size()),
            "HTTP/1.1 503 Service Unavailable\r\n");
  EXPECT_TRUE(drone2->closedByCaster());
  EXPECT_TRUE(log_.waitFor("clients limit of 1 reached, 503 Service Unavailable sent to drone from 127.0.0.1:"));

  auto drone1 = rover();
  ASSERT_TRUE(drone1->send(roverLogin("drone", "drone-pw")));
  EXPECT_TRUE(drone1->closedByCaster());
  EXPECT_TRUE(log_.waitFor("clients limit of 1 reached, refused drone from 127.0.0.1:"));
  expectStreaming(*tractor, "still");

  auto again = loggedInRover(roverLogin("tractor", "tractor-pw"));
  EXPECT_TRUE(tractor->closedByCaster());
  EXPECT_TRUE(log_.waitFor("clients replaced by a new login, closed\n"));
  expectStreaming(*again, "again");
}

TEST(FileAccountsStart, AFileThatCannotBeUsedStopsTheStart) {
  AccountsFile file;
  file.write("tractor:tractor-pw\n");
  CasterSettings settings;
  settings.sourcePort = 0;
  settings.clientPort = 0;
  settings.clientsFile = file.path();
  std::ostringstream out;
  std::ostringstream errors;
  Caster caster(settings, out, errors);
  EXPECT_EQ(caster.open(), 2);
  EXPECT_EQ(errors.str(),
            "corvanel: clients_file " + file.path() +
                ", line 1: the password is plain text or an unknown or weak hash "
                "(use mkpasswd -m yescrypt, htpasswd -B or openssl passwd -6)\n");
  EXPECT_EQ(out.str(), "") << "nothing is opened";
}

}  // namespace
}  // namespace corvanel::testing
