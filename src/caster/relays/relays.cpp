/*
 * Ties relayed mountpoints to the rovers that want them and to the config file. At start
 * openRelays builds the links and the resolver, then startRelays hooks the resolver to the loop
 * and connects the upstreams that are not on demand; a reload goes through readRelayTables and
 * then changeRelays. A rover that comes before the stream is parked, which starts an idle
 * upstream, and leaves the list when it is admitted, answered without a stream, or gone.
 * relayRoversChanged follows such changes and closes an on-demand upstream that has been unwanted
 * for long enough.
 */
#include "caster/relays/relays.h"

#include <algorithm>
#include <ctime>

#include "caster/accounts/accounts_platform.h"
#include "caster/caster_state.h"
#include "caster/relays/relay_link.h"
#include "caster/mounts/admission.h"
#include "caster/mounts/fanout.h"
#include "caster/mounts/mounts.h"
#include "caster/relays/relay_connection.h"
#include "caster/mounts/sourcetable_records.h"
#include "net/tls/tls.h"
#include "protocol/ntrip2.h"
#include "protocol/sourcetable.h"
#include "protocol/text.h"

namespace corvanel {
namespace {

constexpr int kBadRelayStatus = 2;
// What a waiting rover may send before the stream comes (position
// reports); more is dropped.
constexpr std::size_t kParkedBytes = 4096;

// Checks one table and fills the link from it, returning the text of the first problem or nothing.
// After a problem the link is only partly filled, and the callers throw it away.
std::optional<std::string> linkProblem(const MountpointSettings& table, RelayLink& link) {
  const std::string key = "[[mountpoint]] " + table.name + ": ";
  std::string why;
  std::optional<UpstreamUrl> url = parseUpstreamUrl(table.upstream, why);
  if (!url) return key + "upstream: " + why;
  if (url->tls) {
    // Loaded once, at start: a CA file that cannot be read is the
    // operator's to mend now, not a failure to retry for ever.
    TlsClientLoad trust = loadTlsClientContext(table.upstreamCaFile);
    // The message names the key the operator can act on: the CA file when one is given, otherwise
    // the upstream itself.
    if (!trust.context)
      return key + (table.upstreamCaFile.empty() ? "upstream: " : "upstream_ca_file: ") +
             trust.error;
    link.trust = std::move(trust.context);
  } else if (!table.upstreamCaFile.empty()) {
    return key + "upstream_ca_file needs an https:// upstream";
  }
  // User and password file are accepted only together; with neither, the link keeps both empty.
  if (!table.upstreamUser.empty() && table.upstreamPasswordFile.empty())
    return key + "upstream_user needs upstream_password_file";
  if (table.upstreamUser.empty() && !table.upstreamPasswordFile.empty())
    return key + "upstream_password_file needs upstream_user";
  if (!table.upstreamPasswordFile.empty()) {
    SecretLoad load = loadSecretFile(table.upstreamPasswordFile);
    if (load.error) return key + "upstream_password_file: " + *load.error;
    link.password = std::move(load.secret);
  }
  link.url = std::move(*url);
  link.shown = upstreamText(link.url);
  link.user = table.upstreamUser;
  link.ntripVersion = table.upstreamNtrip;
  link.position = table.upstreamPosition;
  link.onDemand = table.onDemand;
  link.quietSeconds = table.upstreamQuietSeconds;
  return std::nullopt;
}

// "30 s", "0.3 s".
std::string secondsText(int milliseconds) {
  // Cuts to tenths rather than rounding: 1250 ms gives 1 and 250 / 100 = 2, so "1.2 s".
  std::string text = std::to_string(milliseconds / 1000);
  if (milliseconds % 1000 != 0) text += "." + std::to_string(milliseconds % 1000 / 100);
  return text + " s";
}

// Takes the rover off the list, the loop and its timer but leaves the socket open, because the
// caller still has to answer on it or close it. References into the record are dead afterwards.
void forgetParked(CasterState& state, Mount& mount, SocketHandle handle) {
  auto& parked = mount.relay->parked;
  auto found = std::find_if(parked.begin(), parked.end(),
                            [handle](const ParkedRover& p) { return p.login.handle == handle; });
  if (found == parked.end()) return;
  state.loop.forget(handle);
  state.loop.cancelTimer(found->deadline);
  parked.erase(found);
}

// A rover the upstream has no stream for: answered as a rover of a
// mountpoint with no base is, a 2.0 rover told when to ask again while the
// upstream is failing.
void answerWithoutStream(CasterState& state, Mount& mount, SocketHandle handle, bool ntrip2,
                         const std::string& who, const std::string& address) {
  const RelayLink& link = *mount.relay;
  std::string about = "clients mountpoint " + mount.name + " has no stream from its upstream, ";
  std::string answer;
  if (link.phase == RelayLink::Phase::backingOff) {
    // Rounded up so that a rover does not come back before the try: 2.3 s left become 3. The
    // minimum of 1 covers a retry time that has just passed.
    const auto left = std::chrono::ceil<std::chrono::seconds>(link.retryAt -
                                                              std::chrono::system_clock::now());
    const long long seconds = std::max<long long>(1, left.count());
    about += "failing until its next try in " + std::to_string(seconds) + " s, ";
    if (ntrip2) {
      answer = ntrip2UnavailableReply(httpDate(std::time(nullptr)), seconds);
      about += "503 Service Unavailable sent, closed\n";
    }
  } else if (ntrip2) {
    // Not backing off means no time for a next try is known, so none is given.
    answer = ntrip2NotFoundReply(httpDate(std::time(nullptr)));
    about += "404 Not Found sent, closed\n";
  }
  // A 1.0 rover gets the sourcetable in both cases, since only the 2.0 replies can carry a status.
  if (!ntrip2) {
    answer = sourcetableAnswer(sourcetableRecords(state));
    about += "sourcetable sent, closed\n";
  }
  // Sent whole through the send queue, then closed: a long table must not
  // be cut at what one send takes.
  state.answers.send(handle, std::move(answer),
                     std::chrono::seconds(state.settings.sendTimeoutSeconds),
                     [&state, address] {
                       // Runs when sending has timed out, long after the parked record is gone,
                       // which is why the address is copied into the callback.
                       state.console.report(fromEvent(EventKind::requestRefused,
                                                      "clients send timeout, closed\n",
                                                      address));
                     });
  state.console.report(aboutEvent(EventKind::loginTurnedAway, about, who));
}

// Its deadline passed with no stream, or comes before the next try.
void answerNoStream(CasterState& state, Mount& mount, SocketHandle handle) {
  auto& parked = mount.relay->parked;
  auto found = std::find_if(parked.begin(), parked.end(),
                            [handle](const ParkedRover& p) { return p.login.handle == handle; });
  // Nothing to do when the rover has already left the list, admitted or gone.
  if (found == parked.end()) return;
  // Copied out because forgetParked erases the record they are in.
  const bool ntrip2 = found->login.request.ntrip2;
  const std::string who = found->login.who;
  const std::string address = found->login.address;
  found->deadline = 0;
  forgetParked(state, mount, handle);
  answerWithoutStream(state, mount, handle, ntrip2, who, address);
  // This may have been the last rover wanting the stream, so the idle timer may have to start.
  relayRoversChanged(state, mount);
}

// A waiting rover's bytes: its position reports are kept for the stream;
// its close ends its wait.
void onParkedReadable(CasterState& state, Mount& mount, SocketHandle handle) {
  auto& parked = mount.relay->parked;
  auto found = std::find_if(parked.begin(), parked.end(),
                            [handle](const ParkedRover& p) { return p.login.handle == handle; });
  if (found == parked.end()) return;
  char bytes[1024];
  long n = receiveSome(handle, bytes, sizeof bytes);
  // Tested before the check below, which takes everything from zero down as the end of the wait, a
  // close and an error alike.
  if (n == kWouldBlock) return;
  if (n <= 0) {
    const std::string who = found->login.who;
    forgetParked(state, mount, handle);
    closeSocket(handle);
    state.console.report(aboutEvent(EventKind::roverGone,
                                    "clients disconnected while waiting for the upstream\n",
                                    who));
    relayRoversChanged(state, mount);
    return;
  }
  // A piece that does not fit is dropped whole: with 4000 bytes kept, 200 more are dropped, while
  // a later 50 still fit. Reading goes on either way, so that a close is noticed.
  if (found->firstBytes.size() + static_cast<std::size_t>(n) <= kParkedBytes)
    found->firstBytes.append(bytes, static_cast<std::size_t>(n));
}

// Closes a relayed mountpoint's upstream, its waiting rovers and its timers,
// before the mountpoint goes.
void closeRelay(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  // These rovers are closed without an answer. Their timers and watches point at the Mount, so
  // they must be gone before it is.
  for (const ParkedRover& parked : link.parked) {
    state.loop.forget(parked.login.handle);
    state.loop.cancelTimer(parked.deadline);
    closeSocket(parked.login.handle);
  }
  link.parked.clear();
  state.loop.cancelTimer(link.idleTimer);
  link.idleTimer = 0;
  // Cancels the remaining timers and leaves the phase idle, so a later relayRoversChanged on this
  // mount arms nothing new.
  closeUpstream(state, mount);
}

// Whether a reloaded link reaches its upstream as the running one does.
bool sameUpstream(const Mount& mount, const MountpointSettings& table, const RelayLink& next) {
  // Address and CA file are compared as configured, the rest as loaded. The password is compared
  // by its text, so new contents in the same password file count as a change.
  const MountpointSettings& now = mount.table;
  const RelayLink& link = *mount.relay;
  return now.upstream == table.upstream && now.upstreamCaFile == table.upstreamCaFile &&
         link.user == next.user && link.password == next.password &&
         link.ntripVersion == next.ntripVersion && link.position == next.position &&
         link.onDemand == next.onDemand && link.quietSeconds == next.quietSeconds;
}

// The reloaded link takes the running one's place; the rovers waiting for
// the stream wait on for the new connection.
void replaceLink(CasterState& state, Mount& mount, std::unique_ptr<RelayLink, RelayLinkDelete> next) {
  std::vector<ParkedRover> parked;
  // Taken out first because closeRelay closes the sockets of the rovers it finds parked. Their
  // timers and watches can stay: they hold the Mount and the socket handle, not the link being
  // replaced.
  parked.swap(mount.relay->parked);
  closeRelay(state, mount);
  next->parked = std::move(parked);
  mount.relay = std::move(next);
  // The record came from the old upstream's table. The new link has no tableReadAt, so its first
  // connection asks for the table again.
  mount.upstreamStr.clear();
}

void dropRoversNotAllowed(CasterState& state, Mount& mount) {
  // Collected first, so that dropping a rover does not disturb the walk over mount.rovers.
  std::vector<Rover*> dropping;
  for (Rover* rover : mount.rovers)
    if (!roverAllowed(mount, rover->login.user)) dropping.push_back(rover);
  for (Rover* rover : dropping)
    dropRover(state, *rover, "not_allowed",
              lineEvent(EventKind::roverGone,
                        "clients no longer allowed on mountpoint " + mount.name + ", closed\n"));
}

void ensureResolver(CasterState& state) {
  // openRelays sets up no resolver when the caster starts without relaying, so a reload that
  // brings the first relayed mountpoint does it here.
  if (state.resolver) return;
  state.relayHooks = RelayHooks{relayRoversChanged, relayRoverPosition};
  state.resolver = std::make_unique<Resolver>();
  state.resolver->deliverOn(state.loop, [&state](const Resolver::Result& result) {
    upstreamResolved(state, result);
  });
}

}  // namespace

// Loads and checks the tables before anything running is touched, so a reload with a mistake
// leaves the relays as they are. tables and links grow together: links[i] belongs to tables[i],
// which changeRelays relies on.
std::optional<std::string> readRelayTables(const std::vector<MountpointSettings>& tables,
                                           RelayTables& into) {
  for (const MountpointSettings& table : tables) {
    if (!table.relayed()) continue;
    std::unique_ptr<RelayLink, RelayLinkDelete> link(new RelayLink());
    if (std::optional<std::string> problem = linkProblem(table, *link)) return problem;
    into.tables.push_back(table);
    into.links.push_back(std::move(link));
  }
  return std::nullopt;
}

// Applies a checked reload in two passes: first relayed mountpoints no longer in the file go, then
// each table adds a mountpoint or updates the one of its name. mounts has to stay sorted by name,
// because the second pass searches it with lower_bound.
void changeRelays(CasterState& state, RelayTables reloaded) {
  auto& mounts = state.mounts;
  auto reloadedIndex = [&reloaded](const std::string& name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < reloaded.tables.size(); ++i)
      if (reloaded.tables[i].name == name) return i;
    return std::nullopt;
  };
  for (auto it = mounts.begin(); it != mounts.end();) {
    Mount& mount = **it;
    if (!mount.relay || reloadedIndex(mount.name)) {
      ++it;
      continue;
    }
    // Upstream and waiting rovers go first, while the Mount their callbacks point at still exists.
    closeRelay(state, mount);
    // The event holds a view of its text.
    const std::string text =
        "relayed mountpoint " + mount.name + " removed from the config file, closed\n";
    const Event why = lineEvent(EventKind::mountChanged, text);
    // A line for each rover closed, or the one line when none was.
    if (mount.rovers.empty()) state.console.report(why);
    closeMount(state, mount, why);
    state.observed.note(why);
    it = mounts.erase(it);
  }
  if (!reloaded.tables.empty()) ensureResolver(state);
  for (std::size_t i = 0; i < reloaded.tables.size(); ++i) {
    MountpointSettings& table = reloaded.tables[i];
    // Gives the mountpoint of that name or the place where it belongs, so inserting there keeps
    // the order.
    auto at = std::lower_bound(mounts.begin(), mounts.end(), table.name,
                               [](const auto& mount, const std::string& wanted) {
                                 return mount->name < wanted;
                               });
    if (at == mounts.end() || (*at)->name != table.name) {
      auto mount = std::make_unique<Mount>();
      mount->name = table.name;
      mount->table = table;
      mount->downSince = std::chrono::system_clock::now();
      mount->relay = std::move(reloaded.links[i]);
      // The local pointer is empty after the move. The reference stays good when the vector grows,
      // because the Mount itself is on the heap.
      Mount& added = **mounts.insert(at, std::move(mount));
      state.console.report(
          lineEvent(EventKind::mountChanged, "relayed mountpoint " + table.name + " added\n"));
      if (!added.relay->onDemand) connectUpstream(state, added);
      continue;
    }
    Mount& mount = **at;
    // A base's mountpoint of that name is the sources file's; the tables'
    // check refuses the clash before this.
    if (!mount.relay) continue;
    // Has to be worked out before the next line, which overwrites the table being compared.
    const bool same = sameUpstream(mount, table, *reloaded.links[i]);
    mount.table = std::move(table);
    // Access may have changed even when the upstream has not, so this comes before the early way
    // out.
    dropRoversNotAllowed(state, mount);
    // The running link is kept and the stream goes on without a break; the freshly loaded one is
    // thrown away.
    if (same) continue;
    replaceLink(state, mount, std::move(reloaded.links[i]));
    const std::string line = "upstream of relayed mountpoint " + mount.name +
                             " changed, reconnecting to " + mount.relay->shown;
    state.console.report(lineEvent(EventKind::relayInfo, line + "\n"));
    state.observed.note(lineEvent(EventKind::relayInfo, line));
    // An on-demand upstream with no rover on it or waiting stays idle until one comes.
    if (!mount.relay->onDemand || !mount.rovers.empty() || !mount.relay->parked.empty())
      connectUpstream(state, mount);
    relayRoversChanged(state, mount);
  }
}

// Returns nothing when all is well and a status when the caster cannot start. No connection is
// made here: that waits for startRelays.
std::optional<int> openRelays(CasterState& state, std::ostream& errors) {
  if (!state.relaying) return std::nullopt;
  state.relayHooks = RelayHooks{relayRoversChanged, relayRoverPosition};
  for (const auto& mount : state.mounts) {
    if (!mount->table.relayed()) continue;
    auto link = std::make_unique<RelayLink>();
    if (std::optional<std::string> problem = linkProblem(mount->table, *link)) {
      errors << "corvanel: " << *problem << std::endl;
      return kBadRelayStatus;
    }
    // Handed over by release because the mount's pointer has its own deleter type.
    mount->relay.reset(link.release());
  }
  state.resolver = std::make_unique<Resolver>();
  if (state.resolver->valid()) return std::nullopt;
  errors << "corvanel: cannot start looking up upstream names (no wake-up pipe)" << std::endl;
  return kBadRelayStatus;
}

void startRelays(CasterState& state) {
  // No resolver means openRelays found nothing to relay.
  if (!state.resolver) return;
  state.resolver->deliverOn(state.loop, [&state](const Resolver::Result& result) {
    upstreamResolved(state, result);
  });
  // On-demand upstreams stay idle here; parkRover connects them when a rover comes.
  for (const auto& mount : state.mounts)
    if (mount->relay && !mount->relay->onDemand) connectUpstream(state, *mount);
}

void closeRelays(CasterState& state) {
  for (const auto& mount : state.mounts)
    if (mount->relay) closeRelay(state, *mount);
}

void parkRover(CasterState& state, Mount& mount, RoverLogin login, std::string firstBytes,
               Clock::time_point deadline) {
  RelayLink& link = *mount.relay;
  // Copied now, since login is moved into the parked record while the timer and the watch still
  // need the handle.
  const SocketHandle handle = login.handle;
  // An upstream known to be failing has nothing for it before the next
  // try: it is told at once rather than left to wait unanswered.
  if (link.phase == RelayLink::Phase::backingOff) {
    answerWithoutStream(state, mount, handle, login.request.ntrip2, login.who, login.address);
    return;
  }
  ParkedRover parked;
  parked.login = std::move(login);
  parked.firstBytes = std::move(firstBytes);
  parked.deadlineAt = deadline;
  Mount* at = &mount;
  parked.deadline = state.loop.addTimer(
      deadline, [&state, at, handle] { answerNoStream(state, *at, handle); });
  state.console.report(aboutEvent(
      EventKind::roverLoggedIn,
      "clients login OK, waiting for the upstream of mountpoint " + mount.name + "\n",
      parked.login.who));
  // The rover must be on the list before connectUpstream below: with a numeric address the connect
  // can fail within that call, and upstreamFailing then has to find the rover to answer it.
  link.parked.push_back(std::move(parked));
  state.loop.watch(handle, kWantRead,
                   [&state, at, handle](unsigned) { onParkedReadable(state, *at, handle); });
  relayRoversChanged(state, mount);
  connectUpstream(state, mount);
}

void upstreamStreaming(CasterState& state, Mount& mount) {
  std::vector<ParkedRover> parked;
  // Worked on as a separate list, because admitting a rover may lead back here and change the
  // link's own.
  parked.swap(mount.relay->parked);
  for (ParkedRover& rover : parked) {
    // The waiting watch and deadline go for all of them first; an admitted rover must no longer be
    // read by onParkedReadable or be told there is no stream.
    state.loop.forget(rover.login.handle);
    state.loop.cancelTimer(rover.deadline);
  }
  for (ParkedRover& rover : parked) {
    // The stream may have gone again while the rovers before came in.
    if (!mount.live()) {
      Mount* at = &mount;
      const SocketHandle handle = rover.login.handle;
      // Due at once but run from the loop, so the rover is answered after this walk is over and
      // not in the middle of it.
      rover.deadline = state.loop.addTimer(
          Clock::now(), [&state, at, handle] { answerNoStream(state, *at, handle); });
      state.loop.watch(handle, kWantRead, [&state, at, handle](unsigned) {
        onParkedReadable(state, *at, handle);
      });
      mount.relay->parked.push_back(std::move(rover));
      continue;
    }
    // What the rover sent while waiting goes along, so a position report from that time is not
    // lost.
    admitRover(state, std::move(rover.login), rover.firstBytes);
  }
}

void upstreamFailing(CasterState& state, Mount& mount, Clock::time_point nextTry) {
  // A refusal (a wrong password, no such mountpoint) is not mended by the
  // next try: every waiting rover is told.
  const bool refused = mount.relay->refused;
  // Only handles are gathered, since answerNoStream erases from the list being walked. With the
  // next try 8 s away, a rover with 5 s left is answered now and one with 20 s waits on; after a
  // refusal both are answered.
  std::vector<SocketHandle> answered;
  for (const ParkedRover& rover : mount.relay->parked)
    if (refused || rover.deadlineAt < nextTry) answered.push_back(rover.login.handle);
  for (SocketHandle handle : answered) answerNoStream(state, mount, handle);
}

void relayRoversChanged(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  // A nearest-base pool's rovers served by it want it too.
  const bool wanted =
      !mount.rovers.empty() || !link.parked.empty() || mount.pool.servedRovers > 0;
  // Also reached when a rover comes back before the timer fires, which calls the closing off. An
  // idle link has nothing to close.
  if (wanted || !link.onDemand || link.phase == RelayLink::Phase::idle) {
    state.loop.cancelTimer(link.idleTimer);
    link.idleTimer = 0;
    return;
  }
  // Already counting; starting again would put the close off with each further call.
  if (link.idleTimer) return;
  Mount* at = &mount;
  link.idleTimer = state.loop.addTimer(
      Clock::now() + std::chrono::milliseconds(state.settings.relayIdleCloseMs), [&state, at] {
        RelayLink& idle = *at->relay;
        idle.idleTimer = 0;
        // Looked at once more when the time is up, so a rover counted since then keeps the
        // upstream open.
        if (!at->rovers.empty() || !idle.parked.empty() || at->pool.servedRovers > 0) return;
        // Also ends a back-off: with no rover left, the retries stop until one comes.
        closeUpstream(state, *at);
        const std::string line = "upstream " + idle.shown + " closed, no rover on mountpoint " +
                                 at->name + " for " +
                                 secondsText(state.settings.relayIdleCloseMs);
        state.console.report(lineEvent(EventKind::relayInfo, line + "\n"));
        state.observed.note(lineEvent(EventKind::relayInfo, line));
      });
}

// Defined here because deleting needs the complete RelayLink; elsewhere the owning pointer works
// with the name alone.
void RelayLinkDelete::operator()(RelayLink* link) const { delete link; }

}  // namespace corvanel
