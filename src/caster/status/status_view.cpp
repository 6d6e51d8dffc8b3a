/*
 * Builds the status page's snapshot by copying figures out of the caster's state, which it takes
 * as const throughout. collectStatus drives it: it fills the ports and limits, walks the
 * mountpoints, then the rovers, and last appends recordings, waiting sources, drops, accounts,
 * usage and events. The small helpers above it each turn one record into its view struct. Ages and
 * rates are measured on Clock, dates on SystemClock, and each date passes through utcText. Usage
 * is the one figure computed rather than read: currentUsage adds the connected rovers' unbilled
 * share to a copy of the book.
 */
#include "caster/status/status_view.h"

#include <ctime>

#include "protocol/ntrip2.h"

#include "caster/caster_state.h"
#include "caster/mounts/pools/pool_members.h"
#include "caster/logins/login_side.h"
#include "caster/relays/relay_link.h"
#include "protocol/gnss/geodesy.h"
#include "protocol/version.h"

namespace corvanel {
namespace {

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Casts to whole seconds before formatting, so fractions of a second never reach the page.
std::string utcOf(SystemClock::time_point at) {
  return utcText(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
}

std::string versionOf(bool ntrip2) { return ntrip2 ? "2.0" : "1.0"; }

// With no live base the view stays at its defaults and connected is false; the figures of a source
// that has gone are not shown.
SourceView sourceView(const Mount& mount, Clock::time_point now) {
  SourceView view;
  view.connected = mount.live();
  if (!view.connected) return view;
  const SourceFigures& figures = mount.source.figures;
  view.address = figures.peer.address;
  // A relayed stream's is the upstream's name for it.
  view.mountpoint = mount.relay ? mount.relay->url.mountpoint
                                : keptPeerText(mount.source.loggedRequest().mountpoint);
  view.agent = figures.peer.agent;
  view.ntripVersion = versionOf(figures.peer.ntrip2);
  view.tls = figures.peer.tls;
  view.since = utcOf(figures.peer.since);
  view.bytes = figures.bytes;
  view.bytesPerSecond = figures.rate.perSecond(now);
  // The age is taken against the caller's now, the same moment the rate and the resting test use,
  // so the figures of one view agree with each other.
  view.lastByteAgeSeconds = secondsBetween(figures.lastByte, now);
  view.frames = figures.rtcm.frames();
  view.crcErrors = figures.rtcm.crcErrors();
  view.bytesOutsideFrames = figures.rtcm.bytesOutsideFrames();
  view.rtcmResting = figures.rtcm.resting(now);
  view.bytesNotScanned = figures.rtcm.bytesNotLookedAt();
  for (const auto& [type, count] : figures.rtcm.types()) {
    RtcmTypeView typeView{type, count.frames, std::nullopt};
    // The mean interval is the time from first to last frame over the gaps between them: 11 frames
    // in 10 s have 10 gaps, so 1.0 s. A single frame has no gap and would divide by zero, so its
    // interval stays unset.
    if (count.frames > 1)
      typeView.intervalSeconds =
          secondsBetween(count.first, count.last) / static_cast<double>(count.frames - 1);
    view.types.push_back(typeView);
  }
  // The station stays unset until the scanner holds a reference point. The point's earth-centred
  // x, y, z are kept as sent and also converted to latitude, longitude and height.
  if (const std::optional<StationPoint>& point = figures.rtcm.station()) {
    StationView station;
    station.id = point->stationId;
    station.message = point->messageType;
    station.x = point->x;
    station.y = point->y;
    station.z = point->z;
    Geodetic place = toGeodetic(Ecef{point->x, point->y, point->z});
    station.latitude = place.latitude;
    station.longitude = place.longitude;
    station.height = place.height;
    station.antennaHeight = point->antennaHeight;
    view.station = station;
  }
  return view;
}

// The caller picks the station: an empty one means no baseline. The byte count and queue length
// come in as plain numbers because they belong to the rover, not to its figures.
RoverView roverView(const RoverFigures& figures, const std::string& asked, std::uint64_t bytesSent,
                    std::size_t queued,
                    const std::optional<StationPoint>& station, Clock::time_point now) {
  RoverView view;
  view.address = figures.peer.address;
  view.user = figures.peer.user;
  view.mountpoint = asked;
  view.agent = figures.peer.agent;
  view.ntripVersion = versionOf(figures.peer.ntrip2);
  view.tls = figures.peer.tls;
  view.since = utcOf(figures.peer.since);
  view.bytesSent = bytesSent;
  view.queueBytes = queued;
  const NmeaReader& reports = figures.reports;
  view.ggaSentences = reports.ggaSentences();
  view.nmeaChecksumErrors = reports.checksumErrors();
  view.nmeaMalformed = reports.malformed();
  if (const std::optional<GgaFix>& fix = reports.lastFix()) {
    GgaView gga;
    gga.fixQuality = fix->quality;
    gga.satellites = fix->satellites;
    gga.hasPosition = fix->hasPosition;
    gga.latitude = fix->latitude;
    gga.longitude = fix->longitude;
    gga.height = fix->height;
    gga.ageSeconds = secondsBetween(reports.lastFixAt(), now);
    view.gga = gga;
    // A baseline needs both ends: a GGA can arrive without a position, and its zero coordinates
    // would otherwise give a distance to a place where no rover is.
    if (fix->hasPosition && station)
      view.baselineKm = distanceKm(toEcef(Geodetic{fix->latitude, fix->longitude, fix->height}),
                                   Ecef{station->x, station->y, station->z});
  }
  return view;
}

// Goes through the accounts file's map first and then the settings' account, which gives the order
// the view promises.
std::vector<AccountView> accountViews(const CasterState& state) {
  std::vector<AccountView> views;
  // Counts connections by comparing names over the whole rover list, so the cost is accounts times
  // rovers. An account not seen yet keeps an empty lastSeen, and one without rules keeps no expiry
  // and is not disabled.
  auto add = [&views, &state](const std::string& user) {
    AccountView account;
    account.user = user;
    for (const auto& rover : state.rovers)
      account.connections += rover->login.user == user ? 1 : 0;
    const auto& seen = state.observed.accountsSeen;
    if (auto at = seen.find(user); at != seen.end()) account.lastSeen = utcOf(at->second);
    if (const AccountSettings* rules = rulesFor(state.accounts.rules, user)) {
      account.expires = rules->expires;
      account.disabled = rules->disabled;
    }
    views.push_back(std::move(account));
  };
  for (const auto& [user, hash] : state.accounts.byUser) add(user);
  // The settings' account beside the file's, unless the file has its name.
  const std::string& settingsUser = state.settings.clientUser;
  if (!settingsUser.empty() && state.accounts.byUser.count(settingsUser) == 0)
    add(settingsUser);
  return views;
}

}  // namespace

// Cuts the fixed-width HTTP date by position: day at 5, month name at 8, year at 12, time at 17.
// The example below becomes "2026-12-15T11:02:19Z". Any change to httpDate's layout breaks these
// offsets.
std::string utcText(std::int64_t secondsSinceEpoch) {
  // Rearranged from the HTTP date ("Tue, 15 Dec 2026 11:02:19 GMT"), which
  // is computed without gmtime.
  const std::string date = httpDate(static_cast<std::time_t>(secondsSinceEpoch));
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Counts up until the name matches; month 12 is never compared, so December is what remains when
  // the other eleven fail. The bound also keeps the index inside the table.
  int month = 1;
  while (month < 12 && date.compare(8, 3, kMonths[month - 1]) != 0) ++month;
  // Two digits by division and remainder: 3 gives "03", 12 gives "12". The closing zero lets the
  // array be appended as a C string.
  const char digits[] = {static_cast<char>('0' + month / 10),
                         static_cast<char>('0' + month % 10), '\0'};
  return date.substr(12, 4) + "-" + digits + "-" + date.substr(5, 2) + "T" +
         date.substr(17, 8) + "Z";
}

namespace {

PoolView poolView(const CasterState& state, const Mount& pool) {
  PoolView view;
  view.switches = pool.pool.switches;
  for (const Mount* member : poolMembers(state, pool)) {
    PoolMemberView shown;
    shown.name = member->name;
    shown.live = member->live();
    shown.servedRovers = member->pool.servedRovers;
    // A member with no known position is still listed; placed stays false, which tells its zero
    // coordinates from a real place.
    if (std::optional<Ecef> at = memberPosition(*member)) {
      const Geodetic place = toGeodetic(*at);
      shown.placed = true;
      shown.latitude = place.latitude;
      shown.longitude = place.longitude;
    }
    view.members.push_back(std::move(shown));
  }
  return view;
}

}  // namespace

// Works on a copy, so calling it bills nothing and can be repeated. For each rover it adds only
// what the book lacks: with 5000 bytes sent and 3000 billed, 2000 are added, over the time since
// billedUntil. The end is never before billedUntil, so a wall clock set back gives an empty span
// instead of a negative one.
UsageBook currentUsage(const CasterState& state) {
  UsageBook book = state.accounts.usage;
  const SystemClock::time_point now = state.accounts.now();
  for (const auto& rover : state.rovers)
    book.add(rover->login.user, rover->bytesSent - rover->bytesBilled, rover->billedUntil,
             std::max(now, rover->billedUntil));
  // Trimming comes after the additions, so the rovers' open spans are held to the same day limit
  // as the booked ones.
  book.keepLastDays(utcDayNumber(now));
  return book;
}

StatusView collectStatus(const CasterState& state) {
  const Clock::time_point now = Clock::now();
  const CasterSettings& settings = state.settings;
  StatusView view;
  view.version = kVersion;
  view.started = utcOf(state.observed.startedAt);
  // Uptime has its own starting point on Clock and is not derived from the start date shown above.
  view.uptimeSeconds = secondsBetween(state.observed.startedSteady, now);
  const ListenerSet& listeners = state.listeners;
  // Only the first listener of each kind is asked for its port; an empty list gives 0.
  view.sourcePort = listeners.sources.empty() ? 0 : localPort(listeners.sources.front());
  view.clientPort = listeners.clients.empty() ? 0 : localPort(listeners.clients.front());
  view.statusPort = localPort(state.status.listener);
  view.tlsSourcePort = listeners.tlsSources.empty() ? 0 : localPort(listeners.tlsSources.front());
  view.tlsClientPort = listeners.tlsClients.empty() ? 0 : localPort(listeners.tlsClients.front());
  view.statusTls = settings.statusTls;
  view.limits = {
      {"max_clients", static_cast<long long>(settings.maxClients)},
      {"login_timeout_seconds", settings.loginTimeoutSeconds},
      {"source_quiet_seconds", settings.sourceQuietSeconds},
      {"rover_unacked_seconds", settings.roverUnackedSeconds},
      {"send_timeout_seconds", settings.sendTimeoutSeconds},
      {"rover_queue_bytes", static_cast<long long>(settings.roverQueueBytes)},
      {"source_backlog_bytes", static_cast<long long>(settings.sourceBacklogBytes)},
      {"max_logins_per_side", static_cast<long long>(settings.maxLoginsPerSide)},
      {"failed_tests_per_second", settings.failedTestsPerSecond},
  };
  // Waiting adds up both sides, while the bound below is for one side, so the total may exceed
  // mostPerSide.
  view.loginQueue.waiting = state.sourceLogins.testQueue.size() + state.clientLogins.testQueue.size();
  view.loginQueue.mostPerSide = mostQueuedRequests(settings);
  view.loginQueue.bytesEach = sizeof(LoginConnection);
  // downSince and a waiting login's since are SystemClock times, so they need this second now; the
  // two clocks' time points cannot be subtracted from each other.
  const auto wallNow = SystemClock::now();
  if (state.declaredMounts()) view.mounts.reserve(state.mounts.size());
  // The view is taken on the loop: mountpoints declared together went down
  // in the same second, whose text is made once.
  std::int64_t downSecond = -1;
  std::string downText;
  for (const auto& mount : state.mounts) {
    MountView shown;
    shown.name = mount->name;
    shown.source = sourceView(*mount, now);
    shown.rovers = mount->rovers.size();
    shown.minuteBytes.assign(mount->minuteBytes.begin(), mount->minuteBytes.end());
    shown.sourceLogins = mount->sourceLogins;
    if (!mount->live()) {
      const std::int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
                                      mount->downSince.time_since_epoch())
                                      .count();
      // Only the previous down mountpoint's text is remembered: seconds 100, 100, 101 take two
      // conversions, but 100, 101, 100 take three.
      if (second != downSecond) {
        downSecond = second;
        downText = utcText(second);
      }
      shown.downSince = downText;
      shown.downSeconds = std::chrono::duration<double>(wallNow - mount->downSince).count();
    }
    if (const RelayLink* link = mount->relay.get()) {
      RelayView relay;
      relay.upstream = link->shown;
      relay.state = phaseName(link->phase);
      // Being refused is not a phase but a flag on backing off, so this must come after the phase
      // name is set, which it replaces. In other phases the flag is ignored.
      if (link->phase == RelayLink::Phase::backingOff && link->refused) relay.state = "refused";
      if (link->phase == RelayLink::Phase::streaming) relay.since = utcOf(link->since);
      if (link->phase == RelayLink::Phase::backingOff) relay.until = utcOf(link->retryAt);
      relay.why = link->failure;
      relay.onDemand = link->onDemand;
      relay.bytes = link->bytes;
      relay.reconnects = link->reconnects;
      shown.relay = std::move(relay);
    }
    if (const DerivedStream* derived = mount->derived.get()) {
      DerivedView made;
      made.from = mount->table.from;
      // The rewrite rules are followed without a test: a mountpoint that has a derived stream must
      // also have them in its table.
      const auto messages = mount->table.rewrite->messages;
      made.messages = messages == RewriteRules::Messages::msm4     ? "msm4"
                      : messages == RewriteRules::Messages::legacy ? "legacy"
                                                                   : "as sent";
      const RtcmRewriter::Counts& counts = derived->rewriter.counts();
      made.framesTaken = counts.frames;
      made.crcErrors = counts.crcErrors;
      made.undecodable = counts.undecodable;
      // Replaces the name sourceView chose with the stream it is made from. It has to happen
      // before the copy into view.source below, or the two would differ.
      if (shown.source.connected) shown.source.mountpoint = made.from;
      shown.derived = std::move(made);
    }
    if (mount->table.pool()) shown.pool = poolView(state, *mount);
    // Compares addresses, not names, to find the first mountpoint. The copy must precede the move
    // on the next line, which empties shown.
    if (&mount == &state.mounts.front()) view.source = shown.source;
    if (state.declaredMounts()) view.mounts.push_back(std::move(shown));
  }
  // A baseline only to the base that is there now.
  const std::optional<StationPoint> none;
  for (const auto& rover : state.rovers) {
    // A rover in the list must have its mount set, as it is dereferenced untested.
    const Mount& mount = *rover->login.mount;
    view.rovers.push_back(roverView(
        rover->figures, rover->login.request.mountpoint, rover->bytesSent, rover->queued(),
        mount.live() ? mount.source.figures.rtcm.station() : none, now));
    // The mountpoint set by roverView is the name the rover asked for; this is the name of the
    // mount it was put on.
    view.rovers.back().stream = mount.name;
    // For a pool, login.mount is the pool itself, and the member serving the rover is found in
    // rover->pool. When that member is live, its distance replaces the baseline roverView worked
    // out; otherwise that baseline stands.
    if (mount.table.pool()) {
      const PoolServing& serving = rover->pool;
      PoolRoverView pool;
      if (serving.member) pool.servedBy = serving.member->name;
      pool.distanceKm = serving.distanceKm;
      pool.byDefault = serving.byDefault;
      pool.tooFar = serving.tooFar;
      pool.switches = serving.switches;
      view.rovers.back().pool = std::move(pool);
      // The baseline is to the base it is served.
      if (serving.member && serving.member->live())
        view.rovers.back().baselineKm = serving.distanceKm;
    }
  }
  if (state.recorder) {
    // Set even when no recording is listed, so a recorder with nothing to show differs from having
    // none.
    view.recording = true;
    for (RecordingFigures& figures : state.recorder->figures()) {
      view.recordings.push_back(RecordingView{
          std::move(figures.mountpoint), std::move(figures.currentFile),
          std::move(figures.lastError), figures.bytesWritten, figures.bytesLost,
          figures.failing});
    }
  }
  for (const auto& mount : state.mounts) {
    for (const WaitingSource& waiting : mount->source.waiting) {
      view.waitingSources.push_back(WaitingSourceView{
          waiting.login.address,
          std::chrono::duration<double>(wallNow - waiting.login.facts.since).count(),
          mount->name});
    }
  }
  for (const RoverDrop& drop : state.observed.drops)
    view.drops.push_back(
        DropView{utcOf(drop.at), drop.user, drop.address, drop.mountpoint, drop.reason});
  for (const auto& [reason, count] : state.observed.dropsByReason)
    view.dropsByReason.emplace_back(reason, count);
  view.accounts = accountViews(state);
  const UsageBook usage = currentUsage(state);
  // A day number times 86400 is that day's first second, which utcDay turns into text.
  // Milliseconds are divided as integers, so 90,500 ms shows as 90 s.
  for (const auto& [account, days] : usage.accounts)
    for (const auto& [day, used] : days)
      view.usage.push_back(
          UsageView{utcDay(day * 86400), account, used.bytes, used.milliseconds / 1000});
  // The loop above yields account by account, but the view wants day by day. Year-month-day text
  // sorts in date order, and a stable sort keeps accounts in name order within a day: a/02, a/03,
  // b/02 becomes a/02, b/02, a/03.
  std::stable_sort(view.usage.begin(), view.usage.end(),
                   [](const UsageView& a, const UsageView& b) { return a.day < b.day; });
  for (const auto& [key, count] : state.observed.failedLogins)
    view.failedLogins.push_back(FailedLoginView{key.first, key.second, count});
  for (const PageEvent& event : state.observed.events)
    view.events.push_back(EventView{utcOf(event.at), event.text});
  return view;
}

}  // namespace corvanel
