#include "caster/mounts/sourcetable_records.h"

#include "caster/caster_state.h"
#include "protocol/gnss/geodesy.h"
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

}  // namespace

std::string sourcetableRecords(const CasterState& state) {
  std::string records;
  for (const auto& mount : state.mounts) {
    // A relayed mountpoint is listed while its upstream is closed too: a
    // rover's login is what connects it.
    if (!mount->live() && !mount->relay) continue;
    if (!records.empty()) records += "\r\n";
    // Without a sources file the one base is listed where it said it is.
    const std::string& name = mount->shownName();
    // The upstream's own record describes a relayed stream best, even
    // before this caster has seen any of it.
    const std::string& header =
        mount->relay ? mount->upstreamStr : sourceStrHeader(mount->source.loggedRequest());
    StreamFacts facts;
    if (mount->live()) facts = streamFacts(mount->source.figures.rtcm);
    records += sourcetableRecord(name, header, facts, fixedFields(mount->table));
  }
  return records;
}

}  // namespace corvanel
