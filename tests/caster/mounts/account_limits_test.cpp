// The [[account]] tables on a running caster: which mountpoints an account
// may use, its connections at once, its expiry and its switch, at a login
// and at a reload, while the other rovers stream on. POSIX: the hashes
// need libxcrypt.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include "caster/accounts/plans/account_rules.h"
#include "caster/accounts/accounts_fixture.h"
#include "caster_fixture.h"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;

const std::string kSources = "FIELD:" + kDroneHash + "\nFARM:" + kTractorHash + "\n";
const std::string kAccounts = "tractor:" + kTractorHash + "\ndrone:" + kDroneHash + "\n";

std::string roverLogin(const std::string& mountpoint, const std::string& user,
                       const std::string& password, bool ntrip2 = false) {
  if (ntrip2)
    return "GET /" + mountpoint + " HTTP/1.1\r\nHost: 127.0.0.1:1103\r\n"
           "Authorization: Basic " + base64(user + ":" + password) +
           "\r\nNtrip-Version: Ntrip/2.0\r\n\r\n";
  return "GET /" + mountpoint + " HTTP/1.0\r\nUser-Agent: NTRIP test\r\n"
         "Authorization: Basic " + base64(user + ":" + password) + "\r\n\r\n";
}
const std::string kTractor = "tractor-pw";
const std::string kDrone = "drone-pw";

AccountSettings account(const std::string& name) {
  AccountSettings rules;
  rules.name = name;
  return rules;
}

// 2027-06-30 ends as 2027-07-01T00:00:00Z begins.
constexpr std::int64_t kJuly1 = 1814400000;

class AccountLimitsTest : public CasterTest {
 protected:
  void SetUp() override {
    sources_.write(kSources);
    accounts_.write(kAccounts);
  }
  std::optional<int> open(std::vector<AccountSettings> tables) {
    settings_.sourcePort = 0;
    settings_.clientPort = 0;
    settings_.clientUser = "rover";
    settings_.clientPassword = "rover-pw";
    settings_.sourcesFile = sources_.path();
    settings_.clientsFile = accounts_.path();
    settings_.maxClients = 16;
    settings_.accounts = std::move(tables);
    caster_ = std::make_unique<Caster>(settings_, out_, errors_);
    return caster_->open();
  }
  // The wall clock starts at wallStart and runs at the real pace.
  void start(std::vector<AccountSettings> tables,
             SystemClock::time_point wallStart = SystemClock::now()) {
    ASSERT_EQ(open(std::move(tables)), std::nullopt) << errors_.str();
    const auto began = Clock::now();
    caster_->useWallClock([wallStart, began] {
      return wallStart + std::chrono::duration_cast<SystemClock::duration>(Clock::now() - began);
    });
    caster_->readAccountTablesOnReload([this](std::string&) {
      std::lock_guard<std::mutex> lock(tablesMutex_);
      return std::optional<std::vector<AccountSettings>>(reloadedTables_);
    });
    thread_ = std::thread([this] { caster_->serve(&stop_); });
    farm_ = base("SOURCE tractor-pw /FARM\r\n\r\n");
    field_ = base("SOURCE drone-pw /FIELD\r\n\r\n");
  }
  std::unique_ptr<Peer> base(const std::string& login) {
    auto src = source();
    EXPECT_TRUE(src->send(login));
    EXPECT_EQ(src->receive(kReply.size()), kReply);
    return src;
  }
  std::unique_ptr<Peer> loggedIn(const std::string& login) {
    auto rov = rover();
    EXPECT_TRUE(rov->send(login));
    EXPECT_EQ(rov->receive(kReply.size()), kReply) << log_.text();
    return rov;
  }
  // Each rover gets what its base sends next.
  void expectStreaming(Peer& base, std::vector<Peer*> rovers, const std::string& piece) {
    ASSERT_TRUE(base.send(piece));
    for (Peer* rov : rovers) EXPECT_EQ(rov->receive(piece.size()), piece);
  }
  void reloadWith(std::vector<AccountSettings> tables, const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(tablesMutex_);
      reloadedTables_ = std::move(tables);
    }
    const int before = log_.occurrences(line);
    caster_->requestReload();
    ASSERT_TRUE(log_.waitFor(line, before + 1)) << log_.text();
  }

  AccountsFile sources_;
  AccountsFile accounts_;
  std::ostringstream errors_;
  std::mutex tablesMutex_;
  std::vector<AccountSettings> reloadedTables_;
  std::unique_ptr<Peer> farm_, field_;
};

// Both the account's list and the mountpoint's rovers must let it on.
TEST_F(AccountLimitsTest, AMountpointNeedsBothTheAccountsListAndItsOwn) {
  AccountSettings drone = account("drone");
  drone.mountpoints = std::vector<std::string>{"FIELD"};
  AccountSettings tractor = account("tractor");
  tractor.mountpoints = std::vector<std::string>{"FARM", "FIELD"};
  settings_.mountpoints.push_back(MountpointSettings());
  settings_.mountpoints.back().name = "FIELD";
  settings_.mountpoints.back().rovers = std::vector<std::string>{"drone", "rover"};
  start({drone, tractor});
  struct Case {
    std::string mountpoint, user, password;
    bool admitted;
  };
  const Case cases[] = {
      {"FIELD", "drone", kDrone, true},       // both lists name it
      {"FARM", "drone", kDrone, false},       // its own list leaves FARM out
      {"FARM", "tractor", kTractor, true},    // its list names FARM, FARM has none
      {"FIELD", "tractor", kTractor, false},  // its list names FIELD, FIELD's does not
      {"FARM", "rover", "rover-pw", true},    // no table: every mountpoint
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " on " + c.mountpoint);
    auto rov = rover();
    ASSERT_TRUE(rov->send(roverLogin(c.mountpoint, c.user, c.password, true)));
    const std::string status = rov->receive(12);
    EXPECT_EQ(status, c.admitted ? "HTTP/1.1 200" : "HTTP/1.1 403");
  }
  // Each line may follow the answer its rover read.
  ASSERT_TRUE(log_.waitFor(" may not use mountpoint FARM, 403 Forbidden sent, closed\n", 1))
      << log_.text();
  EXPECT_EQ(log_.occurrences(" may not use mountpoint FARM, 403 Forbidden sent, closed\n"), 1)
      << log_.text();
}

// A device that reconnects before its old link is noticed as gone is let
// in, and its ghost goes; other accounts are not counted.
TEST_F(AccountLimitsTest, ALoginBeyondTheLimitReplacesTheAccountsOldest) {
  AccountSettings tractor = account("tractor");
  tractor.maxConnections = 2;
  start({tractor});
  auto first = loggedIn(roverLogin("FARM", "tractor", kTractor));
  auto second = loggedIn(roverLogin("FIELD", "tractor", kTractor));
  auto other = loggedIn(roverLogin("FARM", "drone", kDrone));
  auto third = loggedIn(roverLogin("FARM", "tractor", kTractor));
  EXPECT_TRUE(first->closedByCaster());
  ASSERT_TRUE(log_.waitFor("clients account tractor at its limit of 2 connections, replaced "
                           "by a new login, closed\n"))
      << log_.text();
  expectStreaming(*farm_, {third.get(), other.get()}, "farm bytes");
  expectStreaming(*field_, {second.get()}, "field bytes");
  // The one replaced now is the oldest left: second, on the other mountpoint.
  auto fourth = loggedIn(roverLogin("FARM", "tractor", kTractor, false));
  EXPECT_TRUE(second->closedByCaster());
  expectStreaming(*farm_, {third.get(), other.get(), fourth.get()}, "more");
}

// At the end of its last UTC day the account's rovers are closed at once
// and its logins refused; the others stream on.
TEST_F(AccountLimitsTest, AnExpiredAccountIsClosedAtThatMomentAndRefused) {
  AccountSettings tractor = account("tractor");
  tractor.expires = "2027-06-30";
  tractor.expiresAt = kJuly1;
  start({tractor}, SystemClock::time_point(std::chrono::seconds(kJuly1)) - 1500ms);
  auto member = loggedIn(roverLogin("FARM", "tractor", kTractor));
  auto other = loggedIn(roverLogin("FARM", "drone", kDrone));
  expectStreaming(*farm_, {member.get(), other.get()}, "before midnight");
  EXPECT_TRUE(member->closedByCaster(5000ms));
  // The line may follow the close the rover saw.
  ASSERT_TRUE(log_.waitFor("clients account tractor expired on 2027-06-30, closed\n"))
      << log_.text();
  EXPECT_EQ(log_.occurrences("clients account tractor expired on 2027-06-30, closed\n"), 1)
      << log_.text();
  expectStreaming(*farm_, {other.get()}, "after midnight");

  auto late = rover();
  ASSERT_TRUE(late->send(roverLogin("FARM", "tractor", kTractor, true)));
  EXPECT_EQ(late->receive(12), "HTTP/1.1 401");
  EXPECT_TRUE(late->closedByCaster());
  EXPECT_TRUE(log_.waitFor("clients account tractor expired on 2027-06-30, login from "
                           "127.0.0.1:"));
  EXPECT_TRUE(log_.waitFor(" refused, 401 Unauthorized sent, closed\n"))
      << log_.text();
}

// A reload changes each rule while the rovers it does not touch stream on.
TEST_F(AccountLimitsTest, AReloadAppliesEachChangeToConnectedRovers) {
  AccountSettings tractor = account("tractor");
  tractor.maxConnections = 3;
  start({tractor});
  auto t1 = loggedIn(roverLogin("FARM", "tractor", kTractor));
  auto t2 = loggedIn(roverLogin("FARM", "tractor", kTractor));
  auto t3 = loggedIn(roverLogin("FIELD", "tractor", kTractor));
  auto d1 = loggedIn(roverLogin("FARM", "drone", kDrone));
  auto d2 = loggedIn(roverLogin("FIELD", "drone", kDrone));
  auto bystander = loggedIn(roverLogin("FARM", "rover", "rover-pw"));

  // tractor down to 2 connections: its oldest goes. drone kept off FARM.
  tractor.maxConnections = 2;
  AccountSettings drone = account("drone");
  drone.mountpoints = std::vector<std::string>{"FIELD"};
  reloadWith({tractor, drone}, "sources file reloaded, 2 mountpoints\n");
  EXPECT_TRUE(t1->closedByCaster());
  EXPECT_TRUE(d1->closedByCaster());
  // The lines may follow the closes the rovers saw.
  ASSERT_TRUE(log_.waitFor("clients account drone no longer allowed on mountpoint FARM, "
                           "closed\n"))
      << log_.text();
  ASSERT_TRUE(log_.waitFor("clients account tractor over its limit of 2 connections, its "
                           "oldest closed\n"))
      << log_.text();
  EXPECT_EQ(log_.occurrences("clients account tractor over its limit of 2 connections, its "
                             "oldest closed\n"),
            1)
      << log_.text();
  EXPECT_EQ(log_.occurrences("clients account drone no longer allowed on mountpoint FARM, "
                             "closed\n"),
            1);
  expectStreaming(*farm_, {t2.get(), bystander.get()}, "farm");
  expectStreaming(*field_, {t3.get(), d2.get()}, "field");

  // drone disabled: at once. tractor past its day: at once too.
  drone.disabled = true;
  tractor.expires = "2020-01-31";
  tractor.expiresAt = *endOfUtcDay("2020-01-31");
  reloadWith({tractor, drone}, "sources file reloaded, 2 mountpoints\n");
  for (Peer* gone : {t2.get(), t3.get(), d2.get()}) EXPECT_TRUE(gone->closedByCaster());
  ASSERT_TRUE(log_.waitFor("clients account tractor expired on 2020-01-31, closed\n", 2))
      << log_.text();
  ASSERT_TRUE(log_.waitFor("clients account drone disabled, closed\n")) << log_.text();
  EXPECT_EQ(log_.occurrences("clients account drone disabled, closed\n"), 1) << log_.text();
  EXPECT_EQ(log_.occurrences("clients account tractor expired on 2020-01-31, closed\n"), 2);
  expectStreaming(*farm_, {bystander.get()}, "still");

  // And back: the tables gone, both log in again.
  reloadWith({}, "sources file reloaded, 2 mountpoints\n");
  auto back = loggedIn(roverLogin("FARM", "drone", kDrone));
  expectStreaming(*farm_, {bystander.get(), back.get()}, "welcome back");
}

// Tables that do not fit the files stop the start with the line and the
// reason; at a reload they leave everything as it was.
TEST_F(AccountLimitsTest, TablesThatDoNotFitTheFilesAreRefused) {
  settings_.configFile = "/etc/corvanel/corvanel.conf";
  AccountSettings ghost = account("ghost");
  ghost.line = 12;
  EXPECT_EQ(open({ghost}), 2);
  EXPECT_EQ(errors_.str(), "corvanel: /etc/corvanel/corvanel.conf, line 12: account ghost: "
                           "name: the clients file has no such account\n");
}

TEST_F(AccountLimitsTest, AReloadWithTablesThatDoNotFitChangesNothing) {
  AccountSettings tractor = account("tractor");
  tractor.maxConnections = 1;
  start({tractor});
  auto t1 = loggedIn(roverLogin("FARM", "tractor", kTractor));
  AccountSettings drone = account("drone");
  drone.mountpoints = std::vector<std::string>{"PASTURE"};
  drone.line = 30;
  reloadWith({drone}, "not reloaded, the accounts and mountpoints stay as they were: "
                      "[[account]], line 30: account drone: mountpoints: PASTURE is not "
                      "declared\n");
  // The old limit stands.
  auto t2 = loggedIn(roverLogin("FARM", "tractor", kTractor));
  EXPECT_TRUE(t1->closedByCaster());
  expectStreaming(*farm_, {t2.get()}, "limit kept");
}

}  // namespace
}  // namespace corvanel::testing

namespace corvanel::testing {
namespace {

std::string sourcetableRequest(std::optional<std::string> credentials, bool ntrip2 = false) {
  std::string request = ntrip2 ? "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\n"
                               : "GET / HTTP/1.0\r\nUser-Agent: NTRIP test\r\n";
  if (credentials) request += "Authorization: Basic " + base64(*credentials) + "\r\n";
  return request + "\r\n";
}

class SourcetableTest : public AccountLimitsTest {
 protected:
  // The mountpoints the table lists, in its order.
  std::string listed(const std::string& request) {
    auto asker = rover();
    EXPECT_TRUE(asker->send(request));
    const std::string table = asker->receiveUntil("ENDSOURCETABLE");
    EXPECT_NE(table.find("ENDSOURCETABLE"), std::string::npos) << table;
    std::string names;
    for (std::size_t at = table.find("STR;"); at != std::string::npos;
         at = table.find("STR;", at + 4))
      names += (names.empty() ? "" : " ") + table.substr(at + 4, table.find(';', at + 4) - at - 4);
    return names;
  }
};

TEST_F(SourcetableTest, ALoginSeesTheMountpointsItsAccountMayUse) {
  AccountSettings drone = account("drone");
  drone.mountpoints = std::vector<std::string>{"FIELD"};
  AccountSettings tractor = account("tractor");
  tractor.mountpoints = std::vector<std::string>{"FARM", "FIELD"};
  // FIELD's own list leaves tractor out: both must allow it.
  settings_.mountpoints.push_back(MountpointSettings());
  settings_.mountpoints.back().name = "FIELD";
  settings_.mountpoints.back().rovers = std::vector<std::string>{"drone", "rover"};
  start({drone, tractor});
  struct Case {
    std::optional<std::string> credentials;
    bool ntrip2;
    std::string listed;
  };
  const Case cases[] = {
      {std::nullopt, false, "FARM FIELD"},  // anonymous: every one, as before
      {std::nullopt, true, "FARM FIELD"},
      {"drone:" + kDrone, false, "FIELD"},
      {"drone:" + kDrone, true, "FIELD"},  // a second time: from the cache
      {"tractor:" + kTractor, false, "FARM"},
      {"rover:rover-pw", false, "FARM FIELD"},  // the environment's, no table
      {"drone:wrong", false, "FARM FIELD"},     // a wrong password: anyone's table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credentials.value_or("anonymous"));
    EXPECT_EQ(listed(sourcetableRequest(c.credentials, c.ntrip2)), c.listed);
  }
}

TEST_F(SourcetableTest, APrivateTableListsNoneWithoutALogin) {
  settings_.sourcetablePublic = false;
  AccountSettings drone = account("drone");
  drone.mountpoints = std::vector<std::string>{"FIELD"};
  AccountSettings tractor = account("tractor");
  tractor.disabled = true;
  start({drone, tractor});
  EXPECT_EQ(listed(sourcetableRequest(std::nullopt)), "");
  EXPECT_EQ(listed(sourcetableRequest("drone:" + kDrone)), "FIELD");
  EXPECT_EQ(listed(sourcetableRequest("tractor:" + kTractor)), "");  // disabled
  EXPECT_EQ(listed(sourcetableRequest("rover:rover-pw", true)), "FARM FIELD");
}

}  // namespace
}  // namespace corvanel::testing
