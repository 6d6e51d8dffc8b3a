#include "caster/mounts/sourcetable_records.h"

#include "caster/caster_state.h"
#include "caster/mounts/pools/pool_members.h"
#include "caster/mounts/mounts.h"
#include "protocol/gnss/geodesy.h"
#include "protocol/gnss/nearest_choice.h"
#include "protocol/sourcetable.h"

namespace corvanel {
namespace {

// What the source's stream tells the sourcetable.
StreamFacts streamFacts(const RtcmScanner& rtcm) {
  StreamFacts facts;
  facts.formatDetails = formatDetails(rtcm.types());
  facts.navigationSystems = navigationSystems(rtcm.types());
  if (const std::optional<StationPoint>& station = rtcm.station()) {
    Geodetic place = toGeodetic(Ecef{station->x, station->y, station->z});
    facts.hasPosition = true;
    facts.latitude = place.latitude;
    facts.longitude = place.longitude;
  }
  return facts;
}

FixedFields fixedFields(const MountpointSettings& table) {
  FixedFields fixed;
  fixed.identifier = table.identifier;
  fixed.format = table.format;
  fixed.formatDetails = table.formatDetails;
  fixed.navigationSystems = table.navigationSystems;
  fixed.network = table.network;
  fixed.country = table.country;
  fixed.latitude = table.latitude;
  fixed.longitude = table.longitude;
  fixed.nmea = table.nmea;
  return fixed;
}

// A pool reads the rovers' position and sits amid its members.
StreamFacts poolFacts(const CasterState& state, const Mount& pool) {
  std::vector<std::optional<Ecef>> positions;
  for (const Mount* member : poolMembers(state, pool)) positions.push_back(memberPosition(*member));
  StreamFacts facts;
  if (std::optional<Geodetic> mean = poolPosition(positions)) {
    facts.hasPosition = true;
    facts.latitude = mean->latitude;
    facts.longitude = mean->longitude;
  }
  return facts;
}

// A derived stream is described by its base's header, but what it carries
// (format details, systems) is what it sends itself: those fields are
// left to its own stream.
std::string derivedHeader(std::string_view header) {
  if (header.substr(0, 4) == "STR;") header.remove_prefix(4);
  if (header.empty()) return std::string();
  std::string result;
  std::size_t field = 0;
  for (std::size_t at = 0;; ++field) {
    const std::size_t end = header.find(';', at);
    if (field > 0) result += ';';
    if (field != 3 && field != 5) result += header.substr(at, end - at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return result;
}

const std::string& headerOf(const Mount& mount) {
  return mount.relay ? mount.upstreamStr : sourceStrHeader(mount.source.loggedRequest());
}

}  // namespace

std::string sourcetableRecords(const CasterState& state, const std::string* account) {
  std::string records;
  if (!account && !state.settings.sourcetablePublic) return records;
  const AccountSettings* rules =
      account ? rulesFor(state.accounts.rules, *account) : nullptr;
  if (accountStanding(rules, state.accounts.now()) != AccountStanding::open) return records;
  for (const auto& mount : state.mounts) {
    if (account && (!roverAllowed(*mount, *account) || !accountMayUse(rules, mount->name)))
      continue;
    // A relayed mountpoint is listed while its upstream is closed too: a
    // rover's login is what connects it.
    if (!mount->takesRovers()) continue;
    if (!records.empty()) records += "\r\n";
    // Without a sources file the one base is listed where it said it is.
    const std::string& name = mount->shownName();
    // The upstream's own record describes a relayed stream best, even
    // before this caster has seen any of it.
    const Mount* from = mount->derived ? mount->derived->from : nullptr;
    const std::string header = from ? derivedHeader(headerOf(*from)) : headerOf(*mount);
    StreamFacts facts;
    if (mount->live()) facts = streamFacts(mount->source.figures.rtcm);
    // A derived stream that leaves out the station's position is still
    // where its base is.
    if (from && !facts.hasPosition) {
      const StreamFacts base = streamFacts(from->source.figures.rtcm);
      facts.hasPosition = base.hasPosition;
      facts.latitude = base.latitude;
      facts.longitude = base.longitude;
    }
    FixedFields fixed = fixedFields(mount->table);
    if (mount->table.pool()) {
      facts = poolFacts(state, *mount);
      if (!fixed.nmea) fixed.nmea = true;
    }
    records += sourcetableRecord(name, header, facts, fixed);
  }
  return records;
}

}  // namespace corvanel
