/*
 * Makes one mountpoint's stream out of another's, chunk by chunk as it is received.
 * linkDerivedMounts ties the two together, feedDerived then runs each chunk through the rewriter
 * of every linked mountpoint, and takeDerived counts, records and sends the result as a stream of
 * its own. The links are plain pointers in both directions, so unlinkDerivedMounts has to run
 * before the mountpoint they lead to is destroyed.
 */
#include "caster/mounts/derived/derived.h"

#include <algorithm>

#include "caster/caster_state.h"
#include "caster/mounts/admission.h"
#include "caster/mounts/fanout.h"
#include "caster/mounts/mounts.h"
#include "caster/mounts/recording.h"

namespace corvanel {
namespace {

void keepForNextRover(CasterState& state, Mount& mount, const std::string& bytes) {
  std::string& backlog = mount.source.backlog;
  backlog += bytes;
  // Only the newest bytes stay: with a limit of 1000 and 900 held, 300 more make 1200 and the
  // oldest 200 go. The cut may fall inside a frame.
  if (backlog.size() > state.settings.sourceBacklogBytes)
    backlog.erase(0, backlog.size() - state.settings.sourceBacklogBytes);
}

// The first frame a derived stream leaves out as invalid is named; the
// rest are counted, for the status page and the metrics.
void noteInvalid(CasterState& state, Mount& mount, std::uint64_t before) {
  DerivedStream& derived = *mount.derived;
  // before is the count read ahead of the feed, so an equal count means this chunk brought no
  // invalid frame.
  if (derived.invalidNamed || derived.rewriter.invalidFrames() == before) return;
  derived.invalidNamed = true;
  state.console.report(lineEvent(
      EventKind::derivedFrameDropped,
      "mountpoint " + mount.name + " left out a frame of " + derived.from->name +
          " that fails its CRC or does not decode; further ones are only counted\n"));
}

void takeDerived(CasterState& state, Mount& mount, Clock::time_point now) {
  DerivedStream& derived = *mount.derived;
  const std::string& out = derived.out;
  SourceFigures& figures = mount.source.figures;
  figures.bytes += out.size();
  figures.rate.add(out.size(), now);
  figures.lastByte = now;
  figures.rtcm.feed(out.data(), out.size(), now);
  // Asked once, at the first derived bytes; the flag keeps a negative answer from being looked up
  // again for each chunk.
  if (!derived.recordingChecked) {
    derived.recordingChecked = true;
    mount.source.recordChannel = recordChannelFor(state, mount);
  }
  if (mount.source.recordChannel >= 0 && state.recorder)
    state.recorder->take(mount.source.recordChannel, out.data(), out.size());
  if (mount.rovers.empty()) return keepForNextRover(state, mount, out);
  state.console.report(fannedOutEvent(out.size(), figures.bytes, mount.name));
  // A slow rover cannot hold a derived stream back (see sourceMayWaitForRover), so one whose queue
  // overflows is dropped in here.
  fanOut(state, mount, out.data(), out.size());
}

}  // namespace

std::optional<std::string> derivedTableProblem(const MountpointSettings& table,
                                               const std::vector<MountpointSettings>& tables,
                                               const Accounts& sources) {
  const std::string key = "[[mountpoint]] " + table.name + ": from: ";
  if (table.relayed()) return key + "a relayed mountpoint (one with upstream) takes no from";
  if (sources.find(table.name) != sources.end())
    return key + "the sources file declares it too (a derived mountpoint takes no base)";
  if (table.from == table.name) return key + "a mountpoint is not made from itself";
  auto made = std::find_if(tables.begin(), tables.end(),
                           [&table](const auto& other) { return other.name == table.from; });
  // One level only: takeDerived does not feed further mountpoints, so one made from a derived one
  // would get no bytes.
  if (made != tables.end() && made->derived())
    return key + table.from + " is derived itself; name the mountpoint it is made from";
  // A base may stand in the sources file without a table of its own; made is then tables.end() and
  // must not be dereferenced, and the sources file alone decides.
  const bool relayed = made != tables.end() && made->relayed();
  if (!relayed && sources.find(table.from) == sources.end())
    return key + table.from + " is neither declared in the sources file nor relayed";
  // Its rovers do not count as the relay's: an upstream connected only on
  // demand would never stream for them alone.
  if (relayed && made->onDemand)
    return key + table.from + " is relayed on demand; give it on_demand = false";
  return std::nullopt;
}

void linkDerivedMounts(CasterState& state) {
  for (const auto& mount : state.mounts) {
    if (!mount->table.derived()) continue;
    // The stream outlives an unlink, so a mountpoint linked again after a reload keeps its
    // rewriter.
    if (!mount->derived) mount->derived = std::make_unique<DerivedStream>(*mount->table.rewrite);
    // Skipping linked ones makes repeated calls harmless: a second entry in derivedMounts would
    // feed it every chunk twice.
    if (mount->derived->from) continue;
    Mount* from = findMount(state, mount->table.from);
    if (!from) continue;
    mount->derived->from = from;
    from->derivedMounts.push_back(mount.get());
  }
}

void unlinkDerivedMounts(CasterState& state, Mount& from, const Event& why) {
  for (Mount* mount : from.derivedMounts) {
    // closeRover takes the rover out of this list and destroys it, so the loop asks for the front
    // afresh each time, and who is moved out beforehand for the report.
    while (!mount->rovers.empty()) {
      Rover& rover = *mount->rovers.front();
      const std::string who = std::move(rover.login.who);
      closeRover(state, rover);
      state.console.report(about(why, who));
    }
    // fromBytes stays as it was, so a returning mountpoint whose count starts again from zero sets
    // off the restart in feedDerived.
    mount->derived->from = nullptr;
    mount->source.backlog.clear();
  }
  from.derivedMounts.clear();
}

void feedDerived(CasterState& state, Mount& from, const char* bytes, std::size_t size) {
  if (from.derivedMounts.empty()) return;
  const Clock::time_point now = Clock::now();
  for (Mount* mount : from.derivedMounts) {
    DerivedStream& derived = *mount->derived;
    const std::uint64_t fromBytes = from.source.figures.bytes;
    // The caller must have added size to the count already; taking it off gives the count before
    // this chunk. After 5000 bytes, a chunk of 200 gives 5200 - 200 = 5000 and the stream goes on;
    // from a new base it gives 200 - 200 = 0, below 5000, so the half-read frame and the old
    // backlog are discarded.
    if (fromBytes - size < derived.fromBytes) {
      derived.rewriter.restart();
      mount->source.backlog.clear();
    }
    derived.fromBytes = fromBytes;
    const std::uint64_t invalidBefore = derived.rewriter.invalidFrames();
    derived.out.clear();
    derived.rewriter.feed(std::string_view(bytes, size), now, derived.out);
    noteInvalid(state, *mount, invalidBefore);
    // A chunk that yields no output leaves the figures untouched, lastByte included.
    if (!derived.out.empty()) takeDerived(state, *mount, now);
  }
}

}  // namespace corvanel
