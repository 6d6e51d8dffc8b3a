#include "caster/logins/login_tests.h"

#include <algorithm>

#include "caster/mounts/mounts.h"
#include "caster/mounts/source.h"
#include "protocol/parsed_request.h"

namespace corvanel {
namespace {

constexpr const char* kSourcetableSentLine = "clients sourcetable sent, closed\n";

// Without a sources file: the one source password, tested here. The
// mountpoint when it passes.
bool passesSourcePassword(const CasterState& state, const ParsedRequest& request) {
  const std::string& password = state.settings.sourcePassword;
  return sourceLoginTest(request, password) || ntrip2SourceLoginTest(request, password);
}

// With a sources file: the mountpoint's hash is tested on the worker, one
// source test at a time. A mountpoint the file does not declare is tested
// against another one's hash and fails, so the time taken does not tell
// which names exist. False when the request offers nothing to test.
bool startSourceTest(CasterState& state, LoginConnection* connection) {
  std::optional<SourceOffer> offer = sourceOffer(connection->request);
  if (!offer || !state.accounts.worker || state.mounts.empty()) return false;
  Mount* mount = findMount(state, offer->mountpoint);
  const bool relayed = mount && mount->relay;
  // A relayed mountpoint takes no base: its name is tested like one not
  // declared.
  if (relayed) mount = nullptr;
  auto decoy = std::find_if(state.mounts.begin(), state.mounts.end(),
                            [](const auto& declared) { return !declared->relay; });
  if (decoy == state.mounts.end()) return false;
  SourceTest& test = state.sourceTest;
  test.mount = mount;
  test.hash = mount ? mount->hash : (*decoy)->hash;
  test.connection = connection;
  test.addressKey = connection->addressKey;
  if (!mount) test.notABase = relayed ? "relayed mountpoint" : "undeclared mountpoint";
  test.id = state.accounts.worker->submit(std::move(offer->password), test.hash);
  return true;
}

// One table per connection, as a rover expects: it logs in afresh on a new
// one. The close tells it where the table ends.
Outcome sendSourcetable(CasterState& state, LoginConnection* connection,
                        const std::string* account) {
  answerAndClose(state, kClientSide, connection,
                 sourcetableFor(state, connection->request, account),
                 lineEvent(EventKind::loginTurnedAway, kSourcetableSentLine));
  return Outcome::answered;
}

// Starts a test of the request's credentials against the file's accounts
// on the worker. A user the file does not have is tested against the hash
// of an account drawn from its name, and fails, so the time taken does not
// tell which names exist. False when there is nothing to test against.
bool startFileTest(CasterState& state, LoginConnection* connection) {
  ClientAccounts& accounts = state.accounts;
  if (!accounts.worker || accounts.byUser.empty()) return false;
  std::optional<Credentials> credentials = connection->request.credentials;
  if (!credentials) return false;
  auto found = accounts.byUser.find(credentials->user);
  const bool known = found != accounts.byUser.end();
  PasswordTest test;
  test.user = known ? credentials->user : std::string();
  test.hash =
      known ? found->second : decoyHash(accounts.byUser, accounts.decoyKey, credentials->user);
  test.tag = accounts.verified.tag(credentials->user, credentials->password);
  test.connection = connection;
  test.addressKey = connection->addressKey;
  const std::uint64_t id = accounts.worker->submit(std::move(credentials->password), test.hash);
  accounts.tests.emplace(id, std::move(test));
  return true;
}

// A file account's test is back: the rover logs in, or the request fails
// like any other.
std::optional<FailedTest> finishFileTest(CasterState& state, const PasswordTest& test,
                                         bool matches) {
  ClientAccounts& accounts = state.accounts;
  LoginConnection* connection = test.connection;
  // A reload while the hash ran may have removed or changed the account.
  auto current = accounts.byUser.find(test.user);
  bool passed = matches && !test.user.empty() && current != accounts.byUser.end() &&
                current->second == test.hash;
  LoginTurns& turns = state.clientLogins.turns;
  if (passed) {
    accounts.verified.remember(test.user, test.tag, test.hash);
    turns.loggedIn(test.addressKey);
  } else {
    turns.charge(test.addressKey, true, Clock::now());
  }
  if (!connection) return std::nullopt;
  Outcome outcome = Outcome::failed;
  if (connection->request.kind == RequestKind::sourcetable) {
    // A wrong password gets the table anyone gets, as before logins had
    // tables of their own.
    outcome = sendSourcetable(state, connection, passed ? &test.user : nullptr);
  } else if (passed) {
    outcome = routeRover(state, connection, test.user, RoverAccount{true, test.user, test.hash});
  } else {
    outcome = refuseRequest(state, kClientSide, connection);
  }
  if (outcome != Outcome::failed) return std::nullopt;
  return FailedTest{&kClientSide, connection};
}

// A source password's test is back: the base logs in to its mountpoint if
// it is still declared with the hash tested, or fails like any login.
std::optional<FailedTest> finishSourceTest(CasterState& state, bool matches) {
  SourceTest test = std::move(state.sourceTest);
  state.sourceTest = SourceTest();
  Mount* mount = test.mount;
  const bool passed = matches && mount && mount->hash == test.hash;
  LoginTurns& turns = state.sourceLogins.turns;
  if (passed) {
    turns.loggedIn(test.addressKey);
  } else {
    turns.charge(test.addressKey, true, Clock::now());
  }
  LoginConnection* connection = test.connection;
  if (!connection) return std::nullopt;
  if (passed) {
    SourceLogin login = sourceLoginOf(state, *connection, mount);
    releaseLogin(state, kSourceSide, connection);
    offerSource(state, std::move(login));
    return std::nullopt;
  }
  if (refuseRequest(state, kSourceSide, connection, test.notABase) != Outcome::failed)
    return std::nullopt;
  return FailedTest{&kSourceSide, connection};
}

}  // namespace

std::optional<std::string> cachedAccount(CasterState& state, const ParsedRequest& request) {
  ClientAccounts& accounts = state.accounts;
  if (!accounts.worker || accounts.verified.size() == 0) return std::nullopt;
  const std::optional<Credentials>& credentials = request.credentials;
  if (!credentials) return std::nullopt;
  auto found = accounts.byUser.find(credentials->user);
  if (found == accounts.byUser.end() ||
      !accounts.verified.verified(found->first,
                                  accounts.verified.tag(credentials->user, credentials->password),
                                  found->second))
    return std::nullopt;
  return found->first;
}

bool workersBusy(const CasterState& state) {
  const ClientAccounts& accounts = state.accounts;
  return accounts.worker && accounts.tests.size() >= accounts.worker->threads();
}

// The source's password and the environment's rover account here, a file
// account on the worker.
Outcome testRequest(CasterState& state, const Side& side, LoginConnection* connection) {
  const ParsedRequest& request = connection->request;
  // A request that could be read two ways is read neither way.
  if (!request.malformed) {
    if (!side.isSource && request.kind == RequestKind::sourcetable) {
      // With a login the table is the account's own; its password is
      // tested as a rover's is.
      if (request.credentials) {
        const std::string& environmentUser = state.settings.clientUser;
        if (!environmentUser.empty() &&
            clientLoginTest(request, environmentUser, state.settings.clientPassword))
          return sendSourcetable(state, connection, &environmentUser);
        if (std::optional<std::string> user = cachedAccount(state, request))
          return sendSourcetable(state, connection, &*user);
        if (startFileTest(state, connection)) return Outcome::testing;
      }
      return sendSourcetable(state, connection, nullptr);
    }
    if (side.isSource && state.declaredMounts()) {
      if (startSourceTest(state, connection)) return Outcome::testing;
    } else if (side.isSource) {
      if (passesSourcePassword(state, request)) {
        SourceLogin login = sourceLoginOf(state, *connection, state.mounts.front().get());
        releaseLogin(state, side, connection);
        offerSource(state, std::move(login));
        return Outcome::loggedIn;
      }
    } else if (Mount* mount = findMount(state, request.mountpoint);
               state.declaredMounts() && (!mount || !mount->takesRovers())) {
      // Nothing to stream, whoever asks: no password is tested for it.
      answerNoStream(state, connection, mount != nullptr);
      return Outcome::answered;
    } else if (!state.settings.clientUser.empty() &&
               clientLoginTest(request, state.settings.clientUser,
                               state.settings.clientPassword)) {
      return routeRover(state, connection, state.settings.clientUser, RoverAccount());
    } else if (std::optional<std::string> user = cachedAccount(state, request)) {
      return routeRover(state, connection, *user,
                        RoverAccount{true, *user, state.accounts.byUser.find(*user)->second});
    } else if (startFileTest(state, connection)) {
      return Outcome::testing;
    }
  }
  return refuseRequest(state, side, connection);
}

std::optional<FailedTest> finishPasswordTest(CasterState& state, std::uint64_t id,
                                             bool matches) {
  if (state.sourceTest.id != 0 && id == state.sourceTest.id)
    return finishSourceTest(state, matches);
  auto found = state.accounts.tests.find(id);
  if (found == state.accounts.tests.end()) return std::nullopt;
  const PasswordTest test = std::move(found->second);
  state.accounts.tests.erase(found);
  return finishFileTest(state, test, matches);
}

}  // namespace corvanel
