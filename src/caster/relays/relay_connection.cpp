/*
 * Takes one mountpoint's upstream from the name lookup to a running stream, as steps on the event
 * loop whose state lives in the mount's RelayLink. A try goes through the addresses, the connect,
 * the request and the answer; when the sourcetable is due, one connection fetches it and a second
 * asks for the stream. A try that goes wrong ends in failed, which closes the socket and arms the
 * retry. The connect, answer and stall deadlines and the retry share phaseTimer. Callbacks hold a
 * pointer to the Mount and find its link when they run, so they must be cancelled before the Mount
 * goes.
 */
#include "caster/relays/relay_connection.h"

#include <algorithm>
#include <ctime>

#include "caster/caster_state.h"
#include "caster/relays/relay_link.h"
#include "caster/mounts/recording.h"
#include "caster/mounts/source.h"
#include "caster/mounts/waits.h"
#include "caster/relays/upstream_answer.h"
#include "net/tls/tls.h"
#include "protocol/upstream_caster.h"
#include "protocol/version.h"

namespace corvanel {
namespace {

using Phase = RelayLink::Phase;

// A connect or an answer that takes longer than this has failed.
constexpr std::chrono::seconds kConnectTimeout(10);
// The sourcetable is read again at most this often.
constexpr std::chrono::hours kTableInterval(1);
// Larger than any caster's table; a wrong answer stops here.
constexpr std::size_t kLargestTable = 1 << 20;
// A stream that lasted this long counts as recovered: the next failure
// starts the delays afresh.
constexpr std::chrono::seconds kRecoveredAfter(60);

// Declared ahead because the steps call each other in a circle: failed starts a connection, and
// starting one can fail.
void watchUpstream(CasterState& state, Mount& mount, unsigned want);
void startConnection(CasterState& state, Mount& mount);

// The id is zeroed as well because zero means no timer: sendRoverPosition would take a stale
// positionTimer for a report already scheduled.
void cancel(CasterState& state, EventLoop::TimerId& timer) {
  state.loop.cancelTimer(timer);
  timer = 0;
}

// Leaves the socket, and the mountpoint with no stream while the
// upstream was its source; its rovers stay for the next connection.
void dropConnection(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  cancel(state, link.phaseTimer);
  cancel(state, link.positionTimer);
  // A lookup may still be running; with its id gone, upstreamResolved finds no link for the result
  // and ignores it.
  link.lookup = 0;
  if (link.handle != kInvalidSocket) {
    state.loop.forget(link.handle);
    closeSocket(link.handle);
  }
  // Both handles are kInvalidSocket when nothing is connected, so equality alone would also pass
  // for a mountpoint that is already down and move its downSince forward.
  if (mount.handle == link.handle && link.handle != kInvalidSocket) {
    mount.handle = kInvalidSocket;
    mount.downSince = std::chrono::system_clock::now();
    mount.source.backlog.clear();
    resetStreamStart(state, mount);
    mount.source.paused = false;
    mount.source.recordChannel = -1;
    showWaits(state);
  }
  link.handle = kInvalidSocket;
  // A half-sent request or half-read answer must not leak into the next connection.
  link.outgoing.clear();
  link.answer.clear();
}

// Doubles the first delay for each failure after the first, up to the longest, then draws from the
// upper half. With a first delay of 1000 ms and a longest of 60000, the third failure in a row
// doubles twice to 4000 and gives 2000 to 4000 ms. The caller counts the new failure before it
// calls.
std::chrono::milliseconds retryDelay(const CasterState& state, RelayLink& link) {
  const CasterSettings& settings = state.settings;
  long long delay = settings.relayRetryFirstMs;
  for (int i = 1; i < link.failures && delay < settings.relayRetryLongestMs; ++i) delay *= 2;
  delay = std::min<long long>(delay, settings.relayRetryLongestMs);
  // Between half and all of it: casters restarted together do not come
  // back in step.
  std::uniform_int_distribution<long long> spread(delay / 2, delay);
  delay = spread(link.jitter);
  // Applied after the draw, so that the spread cannot bring the delay after a refusal below its
  // minimum.
  if (link.refused) delay = std::max<long long>(delay, settings.relayRetryAfterRefusalMs);
  return std::chrono::milliseconds(delay);
}

// Rounds to tenths and shows them only below 10 s: 250 ms becomes 3 tenths and "0.3 s", 12340 ms
// becomes 123 tenths and "12 s".
std::string secondsText(std::chrono::milliseconds delay) {
  const long long tenths = (delay.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths < 100 && tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " s";
}

// One failure: named once while it repeats, then tried again later.
void failed(CasterState& state, Mount& mount, const std::string& why, bool refused) {
  RelayLink& link = *mount.relay;
  const bool tableOnly = link.fetchingTable;
  dropConnection(state, mount);
  if (tableOnly) {
    // A caster that will not give its table may still give the stream.
    link.fetchingTable = false;
    // Counts as a read, so startConnection leaves the table alone for an hour and asks for the
    // stream; otherwise it would go for the table again at once. This path adds nothing to
    // failures and logs nothing.
    link.tableReadAt = Clock::now();
    startConnection(state, mount);
    return;
  }
  ++link.failures;
  link.refused = refused;
  const std::chrono::milliseconds delay = retryDelay(state, link);
  // phase and retryAt must be set before upstreamFailing at the end: the answers to the waiting
  // rovers take the time of the next try from them.
  link.phase = Phase::backingOff;
  link.retryAt = std::chrono::system_clock::now() +
                 std::chrono::duration_cast<std::chrono::system_clock::duration>(delay);
  if (why != link.loggedFailure) {
    link.loggedFailure = why;
    link.resumeLogged = false;
    const std::string line = upstreamShown(link) + (refused ? " refused the relay: " : " failed: ") +
                             why + ", trying again in " + secondsText(delay) +
                             (link.failures > 1 ? " (and later while it repeats)" : "");
    state.console.report(lineEvent(EventKind::relayFailed, line + "\n"));
    state.observed.note(lineEvent(EventKind::relayFailed, "mountpoint " + mount.name + ": " + line));
  }
  link.failure = why;
  Mount* at = &mount;
  const Clock::time_point nextTry = Clock::now() + delay;
  link.phaseTimer = state.loop.addTimer(nextTry, [&state, at] {
    RelayLink& again = *at->relay;
    again.phaseTimer = 0;
    ++again.reconnects;
    startConnection(state, *at);
  });
  upstreamFailing(state, mount, nextTry);
}

// An upstream whose certificate does not pass is refused like a wrong
// password: retrying soon would only fail the same way.
void tlsFailed(CasterState& state, Mount& mount) {
  // Read while the socket is still open, since failed closes it.
  const std::string why = tlsFailure(mount.relay->handle);
  // rfind limited to position 0 is a test for a prefix. Other TLS errors keep the ordinary delay.
  const bool untrusted = why.rfind("certificate verify failed", 0) == 0;
  failed(state, mount, "TLS handshake failed (" + why + ")", untrusted);
}

std::string connectFailure(const RelayLink& link) {
  return "cannot connect to " + link.url.host + ":" + std::to_string(link.url.port) + " (" +
         link.lastConnectError + ")";
}

// Takes the place of whatever phaseTimer was running. The reason is copied into the callback,
// which runs long after the caller has returned.
void armDeadline(CasterState& state, Mount& mount, Clock::time_point when,
                 std::string why) {
  RelayLink& link = *mount.relay;
  cancel(state, link.phaseTimer);
  Mount* at = &mount;
  link.phaseTimer = state.loop.addTimer(when, [&state, at, why] {
    at->relay->phaseTimer = 0;
    failed(state, *at, why, false);
  });
}

// The next address of the name, until one connects.
void connectNext(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  while (link.nextAddress < link.addresses.size()) {
    // The index moves on before the connect is tried, so when onConnected finds an error and comes
    // back here, the following address is next.
    const SocketAddress& address = link.addresses[link.nextAddress++];
    SocketHandle handle = startConnect(address, link.url.port);
    if (handle == kInvalidSocket) {
      link.lastConnectError = socketErrorText(lastSocketError());
      continue;
    }
    link.handle = handle;
    link.phase = Phase::connecting;
    // A non-blocking connect turns the socket writable when it is over, whether it worked or not;
    // onConnected then asks which.
    watchUpstream(state, mount, kWantWrite);
    armDeadline(state, mount, Clock::now() + kConnectTimeout,
                "cannot connect to " + link.url.host + ":" + std::to_string(link.url.port) +
                    " (no answer in " + std::to_string(kConnectTimeout.count()) + " s)");
    return;
  }
  // An empty address list lands here too, with the "no address" that startConnection put in
  // lastConnectError.
  failed(state, mount, connectFailure(link), false);
}

void startConnection(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  // The table comes first when it was never read or is an hour old: 59 minutes after a read the
  // stream is asked for directly, after 60 the table is fetched again.
  link.fetchingTable =
      !link.tableReadAt || Clock::now() - *link.tableReadAt >= kTableInterval;
  link.addresses.clear();
  link.nextAddress = 0;
  link.lastConnectError = "no address";
  // A numeric address needs no lookup.
  if (std::optional<SocketAddress> numeric = parseAddress(link.url.host)) {
    link.addresses.push_back(*numeric);
    connectNext(state, mount);
    return;
  }
  link.phase = Phase::resolving;
  // The result comes back through upstreamResolved, which matches it to this link by the id.
  link.lookup = state.resolver->submit(link.url.host);
}

// The timer is not moved for each receive; when it fires it looks at lastReceived and is armed
// again for the rest. With 30 s allowed, armed at 0 and bytes last seen at 20, it fires at 30,
// finds 10 s of quiet and comes back at 50.
void armStallCheck(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  Mount* at = &mount;
  const auto quiet = std::chrono::seconds(link.quietSeconds);
  link.phaseTimer = state.loop.addTimer(link.lastReceived + quiet, [&state, at, quiet] {
    RelayLink& checked = *at->relay;
    checked.phaseTimer = 0;
    // A stream held back for a rover's full queue is not a stalled one.
    if (at->source.paused) checked.lastReceived = Clock::now();
    if (Clock::now() - checked.lastReceived >= quiet)
      return failed(state, *at,
                    "sent nothing for " + std::to_string(checked.quietSeconds) + " s (a stall)",
                    false);
    armStallCheck(state, *at);
  });
}

// An ended stream counts as a failure like a lost connection, so after this call the socket may be
// gone.
void takeStream(CasterState& state, Mount& mount, char* bytes, std::size_t size) {
  if (std::optional<std::string> ended = feedStream(state, mount, bytes, size))
    failed(state, mount, *ended, false);
}

void goLive(CasterState& state, Mount& mount, const UpstreamAnswer& answer) {
  std::string body = startStream(state, mount, answer);
  RelayLink& link = *mount.relay;
  armStallCheck(state, mount);
  startPositionReports(state, mount);
  // The first position report may have met a send error, in which case failed has already closed
  // the socket and set the retry.
  if (link.handle == kInvalidSocket) return;
  upstreamStreaming(state, mount);
  // Stream bytes that came along with the header are fed last, after the waiting rovers have been
  // let in, so they get them too. The phase is checked again because letting rovers in may have
  // ended the stream.
  if (!body.empty() && link.phase == Phase::streaming) takeStream(state, mount, body.data(), body.size());
}

void tableRead(CasterState& state, Mount& mount) {
  // Must come before dropConnection, which clears the table's text in link.answer.
  takeTable(mount);
  dropConnection(state, mount);
  mount.relay->fetchingTable = false;
  startConnection(state, mount);
}

// What came of the request: the stream, the table, or a refusal.
void onAnswer(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  const UpstreamAnswer answer = classifyUpstreamAnswer(link.answer);
  using Kind = UpstreamAnswer::Kind;
  // The header is not all there yet; the answer deadline keeps running while more is awaited.
  if (answer.kind == Kind::incomplete) return;
  if (link.fetchingTable) {
    // fetchingTable is still set, so failed moves on to the stream instead of backing off.
    if (answer.kind != Kind::sourcetable)
      return failed(state, mount, "no sourcetable", false);
    link.phase = Phase::table;
    link.answer.erase(0, answer.bodyStart);
    // A short table can arrive whole with its header, and then no later receive would find its
    // end.
    if (link.answer.find("ENDSOURCETABLE") != std::string::npos) tableRead(state, mount);
    return;
  }
  switch (answer.kind) {
    case Kind::streaming:
      return goLive(state, mount, answer);
    case Kind::unauthorized:
    case Kind::badPassword:
    case Kind::sourcetable:
    case Kind::notFound:
    case Kind::otherStatus:
      // The caster understood and said no, so the refusal's minimum delay applies and every
      // waiting rover is answered. A sourcetable sent in place of the stream counts as such a no.
      return failed(state, mount, answerText(answer, link.url.mountpoint), true);
    case Kind::garbage:
    case Kind::incomplete:
      return failed(state, mount, answerText(answer, link.url.mountpoint), false);
  }
}

// Sends until the queue is empty or the socket takes no more, then chooses the events to wait for.
// Only what was sent leaves the queue: 100 bytes taken out of 150 leave 50 for the next writable
// event.
void flushOutgoing(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  while (!link.outgoing.empty()) {
    long sent = sendSome(link.handle, link.outgoing.data(), link.outgoing.size());
    if (sent == kWouldBlock) break;
    if (sent == kTlsFailed) return tlsFailed(state, mount);
    if (sent < 0)
      return failed(state, mount, "connection error: " + socketErrorText(lastSocketError()),
                    false);
    link.outgoing.erase(0, static_cast<std::size_t>(sent));
  }
  // Reading starts only once the request is out. It also stays off while the source is paused, so
  // that sending a position report does not switch it back on.
  unsigned want = link.phase == Phase::requesting ? 0 : kWantRead;
  if (!link.outgoing.empty()) want |= kWantWrite;
  if (mount.handle == link.handle && mount.source.paused) want &= ~kWantRead;
  state.loop.setWant(link.handle, want);
  // The request has just gone out completely. The connect deadline ran until here and now gives
  // way to the one for the answer.
  if (link.phase == Phase::requesting && link.outgoing.empty()) {
    link.phase = Phase::answering;
    state.loop.setWant(link.handle, kWantRead);
    armDeadline(state, mount, Clock::now() + std::chrono::seconds(link.quietSeconds),
                "no answer in " + std::to_string(link.quietSeconds) + " s");
  }
}

void onConnected(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  if (const int error = connectError(link.handle)) {
    link.lastConnectError = socketErrorText(error);
    state.loop.forget(link.handle);
    closeSocket(link.handle);
    // The old deadline is left running: connectNext replaces it with the next address's, or failed
    // cancels it when no address is left.
    link.handle = kInvalidSocket;
    return connectNext(state, mount);
  }
  // Has to come before the request, which carries the user and password and would otherwise go out
  // unencrypted.
  if (link.url.tls) {
    std::string why;
    if (!startUpstreamTls(mount, why)) return failed(state, mount, why, false);
  }
  link.phase = Phase::requesting;
  const std::string path = link.fetchingTable ? "/" : "/" + link.url.mountpoint;
  link.outgoing = upstreamRequest(link.url, path, link.ntripVersion, link.user, link.password,
                                  kVersion) +
                  link.outgoing;
  link.answer.clear();
  flushOutgoing(state, mount);
}

// Receives while there is data, a few times at most, like a base's.
void onReadable(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  const SocketHandle handle = link.handle;
  const auto chunkSize = static_cast<std::size_t>(state.settings.recvChunkSize);
  for (int receives = 0; receives < 8; ++receives) {
    char* buffer = state.recvBuffer.data();
    long n = receiveSome(handle, buffer, chunkSize);
    if (n == kWouldBlock) return;
    if (n == 0) {
      // A close also ends a table that came without its ENDSOURCETABLE line.
      if (link.phase == Phase::table) return tableRead(state, mount);
      return failed(state, mount,
                    link.phase == Phase::streaming ? "closed the connection mid-stream"
                                                   : "closed the connection before answering",
                    false);
    }
    if (n == kTlsFailed) return tlsFailed(state, mount);
    if (n < 0)
      return failed(state, mount, "connection error: " + socketErrorText(lastSocketError()),
                    false);
    link.lastReceived = Clock::now();
    if (link.phase == Phase::streaming) {
      // Streams that break sooner leave the count alone: with two failures behind it, a stream
      // that ends after 20 s makes the third, and the delay goes on growing.
      if (link.failures > 0 &&
          std::chrono::system_clock::now() - link.since >= kRecoveredAfter) {
        link.failures = 0;
        link.loggedFailure.clear();
      }
      mount.source.lastReceived = link.lastReceived;
      takeStream(state, mount, buffer, static_cast<std::size_t>(n));
    } else if (link.phase == Phase::table) {
      link.answer.append(buffer, static_cast<std::size_t>(n));
      // Costs only the table: failed sees fetchingTable and asks for the stream next.
      if (link.answer.size() > kLargestTable) return failed(state, mount, "table too long", false);
      if (link.answer.find("ENDSOURCETABLE") != std::string::npos)
        return tableRead(state, mount);
    } else {
      link.answer.append(buffer, static_cast<std::size_t>(n));
      onAnswer(state, mount);
    }
    if (link.handle != handle || static_cast<std::size_t>(n) < chunkSize ||
        mount.source.paused)
      return;
  }
}

void onUpstreamReady(CasterState& state, Mount& mount, unsigned ready) {
  RelayLink& link = *mount.relay;
  const SocketHandle handle = link.handle;
  switch (link.phase) {
    case Phase::connecting:
      return onConnected(state, mount);
    case Phase::requesting:
      return flushOutgoing(state, mount);
    case Phase::answering:
    case Phase::table:
    case Phase::streaming:
      // A TLS session may need either direction whatever was asked for:
      // both are tried.
      if (!link.outgoing.empty() || (ready & kWantWrite)) flushOutgoing(state, mount);
      if (link.handle == handle) onReadable(state, mount);
      return;
    default:
      return;
  }
}

void watchUpstream(CasterState& state, Mount& mount, unsigned want) {
  Mount* at = &mount;
  state.loop.watch(mount.relay->handle, want,
                   [&state, at](unsigned ready) { onUpstreamReady(state, *at, ready); });
}

}  // namespace

// The steps before the stream, from lookup to table, all read as "connecting".
const char* phaseName(RelayLink::Phase phase) {
  switch (phase) {
    case Phase::idle:
      return "idle";
    case Phase::resolving:
    case Phase::connecting:
    case Phase::requesting:
    case Phase::answering:
    case Phase::table:
      return "connecting";
    case Phase::streaming:
      return "streaming";
    case Phase::backingOff:
      return "backing off";
  }
  return "idle";
}

bool startUpstreamTls(Mount& mount, std::string& why) {
  RelayLink& link = *mount.relay;
  // trust is filled by linkProblem for https upstreams; without it no session can start.
  if (link.trust && startTlsClientSession(link.handle, *link.trust, link.url.host)) return true;
  why = "could not start a TLS session";
  return false;
}

void connectUpstream(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  // Callers need not know the phase. A call during a back-off does not bring the next try forward.
  if (link.phase != Phase::idle) return;
  // Leaving idle is a fresh start: old failures neither lengthen the first delay nor keep its line
  // out of the log.
  link.failures = 0;
  link.loggedFailure.clear();
  startConnection(state, mount);
}

void closeUpstream(CasterState& state, Mount& mount) {
  RelayLink& link = *mount.relay;
  dropConnection(state, mount);
  // dropConnection leaves the phase as it was; unless it is idle, connectUpstream would do nothing
  // from then on.
  link.phase = Phase::idle;
  link.fetchingTable = false;
}

void upstreamResolved(CasterState& state, const Resolver::Result& result) {
  for (const auto& mount : state.mounts) {
    RelayLink* link = mount->relay.get();
    // A result whose lookup was given up, or replaced by a later one, matches no link and is
    // dropped.
    if (!link || link->phase != Phase::resolving || link->lookup != result.id) continue;
    link->lookup = 0;
    if (!result.resolved.error.empty())
      return failed(state, *mount,
                    "cannot resolve " + link->url.host + " (" + result.resolved.error + ")",
                    false);
    link->addresses = result.resolved.addresses;
    link->nextAddress = 0;
    return connectNext(state, *mount);
  }
}

void sendUpstream(CasterState& state, Mount& mount, const std::string& bytes) {
  RelayLink& link = *mount.relay;
  // A link that is down drops what it could not pass on: a position is
  // sent afresh on the next connection.
  if (link.phase != Phase::streaming) return;
  // An upstream that takes nothing does not make the queue grow for ever.
  if (link.outgoing.size() > 4096) return;
  // The limit is tested before adding, so one message may pass it: 4090 bytes waiting and 80 more
  // make 4170, and the next message is dropped.
  link.outgoing += bytes;
  flushOutgoing(state, mount);
}

}  // namespace corvanel
