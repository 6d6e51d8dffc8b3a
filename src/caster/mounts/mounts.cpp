/*
 * Builds the caster's list of mountpoints, edits it in place at a reload, searches it and samples
 * its byte counts. With declared mountpoints the list stays sorted by name: openMounts sorts it,
 * changeMounts inserts at the sorted place, and changeMounts and findMount need that order for
 * their binary searches. The list owns the Mount objects through pointers, so a mountpoint that
 * stays keeps its address while others come and go. mountTablesProblem changes no state, so tables
 * can be refused before they are applied.
 */
#include "caster/mounts/mounts.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "caster/caster_state.h"
#include "caster/mounts/waits.h"
#include "caster/mounts/fanout.h"
#include "caster/mounts/source.h"
#include "caster/mounts/admission.h"
#include "caster/mounts/derived/derived.h"

namespace corvanel {
namespace {

// Gives a pointer into tables, good only while that vector is unchanged, or null when no table has
// the name.
const MountpointSettings* tableFor(const std::vector<MountpointSettings>& tables,
                                   const std::string& name) {
  auto found = std::find_if(tables.begin(), tables.end(),
                            [&name](const auto& table) { return table.name == name; });
  return found == tables.end() ? nullptr : &*found;
}

std::unique_ptr<Mount> makeMount(const std::string& name, const std::string& hash,
                                 const std::vector<MountpointSettings>& tables) {
  auto mount = std::make_unique<Mount>();
  mount->name = name;
  mount->hash = hash;
  const MountpointSettings* table = tableFor(tables, name);
  mount->table = table ? *table : MountpointSettings();
  // Set whether or not a table was found, so mount.table.name can be relied on to equal
  // mount.name.
  mount->table.name = name;
  mount->downSince = std::chrono::system_clock::now();
  return mount;
}

// The rovers their mountpoint's new table no longer allows, dropped once
// the walk is done (a drop changes what is walked).
void dropRoversNotAllowed(CasterState& state, Mount& mount) {
  std::vector<Rover*> dropping;
  for (Rover* rover : mount.rovers) {
    if (!roverAllowed(mount, rover->login.user)) dropping.push_back(rover);
  }
  for (Rover* rover : dropping)
    dropRover(state, *rover, "not_allowed",
              lineEvent(EventKind::roverGone,
                        "clients no longer allowed on mountpoint " + mount.name + ", closed\n"));
}

// A pool takes no base and is served from declared or relayed members.
std::optional<std::string> poolMembersProblem(const std::vector<MountpointSettings>& tables,
                                            bool haveSourcesFile, const Accounts& sources,
                                            const MountpointSettings& table) {
  if (sources.find(table.name) != sources.end())
    return std::string("nearest: the sources file declares it too (a nearest-base "
                       "mountpoint takes no base)");
  const bool relaying = std::any_of(tables.begin(), tables.end(),
                                    [](const auto& other) { return other.relayed(); });
  if (!haveSourcesFile && !relaying)
    return std::string("nearest: its members are declared in a sources file (sources_file), "
                       "and there is none");
  // With "*" there are no names to check here: poolMembers picks the members from the mountpoints
  // whose position is known.
  if (table.nearest.front() == "*") return std::nullopt;
  for (const std::string& member : table.nearest) {
    const MountpointSettings* other = tableFor(tables, member);
    // poolMembers skips pools, so a pool named here could not serve anyone.
    if (other && other->pool()) return "nearest: " + member + " is a nearest-base mountpoint";
    if (sources.find(member) == sources.end() && !(other && other->relayed()))
      return "nearest: " + member + " is neither in the sources file nor relayed";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> mountTablesProblem(
    const std::vector<MountpointSettings>& tables, bool haveSourcesFile,
    const Accounts& sources, const Accounts& accounts,
    const std::string& environmentUser) {
  // Stops at the first problem, in the order of the tables. A table is judged by its kind first,
  // then its rover list is checked whatever the kind.
  for (const MountpointSettings& table : tables) {
    const std::string key = "[[mountpoint]] " + table.name;
    if (table.derived()) {
      // Made from a declared or a relayed mountpoint, which says whether
      // a sources file is needed.
      if (std::optional<std::string> problem = derivedTableProblem(table, tables, sources))
        return problem;
    } else if (table.pool()) {
      if (std::optional<std::string> problem = poolMembersProblem(tables, haveSourcesFile, sources, table))
        return key + ": " + *problem;
    } else if (table.relayed()) {
      if (sources.find(table.name) != sources.end())
        return key + ": upstream: the sources file declares it too (a relayed "
                     "mountpoint takes no base)";
    } else if (!haveSourcesFile)
      return key + ": name: mountpoints are declared in a sources file "
                   "(sources_file), and there is none";
    else if (sources.find(table.name) == sources.end())
      return key + ": name: the sources file does not declare it";
    if (!table.rovers) continue;
    for (const std::string& user : *table.rovers) {
      if (accounts.find(user) == accounts.end() && user != environmentUser)
        return key + ": rovers: " + user + " is no account";
    }
  }
  return std::nullopt;
}

void openMounts(CasterState& state, const Accounts& sources,
                const std::vector<MountpointSettings>& tables) {
  state.mounts.clear();
  if (!state.declaredMounts()) {
    state.mounts.push_back(makeMount(std::string(), std::string(), tables));
    return;
  }
  for (const auto& [name, hash] : sources)
    state.mounts.push_back(makeMount(name, hash, tables));
  // Relayed and pool tables that passed mountTablesProblem have no entry in sources, so the two
  // loops do not make the same mountpoint twice. The password hash stays empty for these kinds.
  for (const MountpointSettings& table : tables)
    if (table.relayed() || table.derived() || table.pool())
      state.mounts.push_back(makeMount(table.name, std::string(), tables));
  // In name order, the order of the sourcetable.
  std::sort(state.mounts.begin(), state.mounts.end(),
            [](const auto& a, const auto& b) { return a->name < b->name; });
  linkDerivedMounts(state);
}

void changeMounts(CasterState& state, const Accounts& sources,
                  const std::vector<MountpointSettings>& tables) {
  auto& mounts = state.mounts;
  // Removals go first, then additions and changes, and the derived links last. erase gives the
  // next position, so the iterator is advanced by hand only for a mountpoint that stays.
  for (auto it = mounts.begin(); it != mounts.end();) {
    Mount& mount = **it;
    // A relayed, derived or pool mountpoint's table stands as it started.
    if (mount.relay || mount.derived || mount.table.pool() ||
        sources.find(mount.name) != sources.end()) {
      ++it;
      continue;
    }
    // The event holds a view of its text.
    const std::string line = "mountpoint " + mount.name + " removed from the sources file, closed\n";
    const Event removed = lineEvent(EventKind::mountChanged, line);
    // Derived mountpoints point at their origin through derived->from, so they are unlinked before
    // this one is closed and erase destroys it.
    unlinkDerivedMounts(state, mount, removed);
    closeMount(state, mount, removed);
    // Another raw pointer to the mountpoint, cleared before erase frees it.
    if (state.sourceTest.mount == &mount) state.sourceTest.mount = nullptr;
    it = mounts.erase(it);
  }
  for (const auto& [name, hash] : sources) {
    // Finds the first mountpoint whose name is not less than the wanted one: either that
    // mountpoint or the place to insert it. With A and C in the list, B stops at C; the names
    // differ, so B goes in before C and the order holds.
    auto at = std::lower_bound(mounts.begin(), mounts.end(), name,
                               [](const auto& mount, const std::string& wanted) {
                                 return mount->name < wanted;
                               });
    if (at == mounts.end() || (*at)->name != name) {
      mounts.insert(at, makeMount(name, hash, tables));
      state.console.report(lineEvent(EventKind::mountChanged, "mountpoint " + name + " added\n"));
      continue;
    }
    Mount& mount = **at;
    const MountpointSettings* table = tableFor(tables, name);
    mount.table = table ? *table : MountpointSettings();
    mount.table.name = name;
    // Done before the hash comparison, since the rover list may have changed while the password
    // did not.
    dropRoversNotAllowed(state, mount);
    if (mount.hash == hash) continue;
    mount.hash = hash;
    closeSources(state, mount,
                 lineEvent(EventKind::mountChanged,
                           "source password of mountpoint " + name + " changed, closed\n"));
  }
  // An added mountpoint may be the one a derived one is made from, so linking waits until the list
  // is final.
  linkDerivedMounts(state);
  showWaits(state);
}

Mount* findMount(CasterState& state, std::string_view name) {
  if (!state.declaredMounts()) return state.mounts.front().get();
  auto at = std::lower_bound(state.mounts.begin(), state.mounts.end(), name,
                             [](const auto& mount, std::string_view wanted) {
                               return mount->name < wanted;
                             });
  if (at == state.mounts.end() || (*at)->name != name) return nullptr;
  return at->get();
}

void sampleMinute(CasterState& state) {
  constexpr std::size_t kMinutesKept = 60;
  for (const auto& mount : state.mounts) {
    // The minute is the difference from the last sample: 1000 then 1600 gives 600. When the count
    // is lower than before, it is taken whole: 1000 then 200 gives 200, and a mountpoint that went
    // down gives 0.
    const std::uint64_t now = mount->live() ? mount->source.figures.bytes : 0;
    // A new base starts its own count.
    const std::uint64_t minute =
        now >= mount->bytesCounted ? now - mount->bytesCounted : now;
    mount->bytesCounted = now;
    mount->minuteBytes.push_back(minute);
    if (mount->minuteBytes.size() > kMinutesKept) mount->minuteBytes.erase(mount->minuteBytes.begin());
    // The history above is kept whatever the console's style; only the lines below depend on it.
    if (!state.console.operatorStyle()) continue;
    const std::size_t rovers = mount->rovers.size();
    // A pool has no source of its own, so the line further down would call it down with 0 bytes;
    // it gets one with its rover count instead.
    if (mount->table.pool()) {
      state.console.report(lineEvent(
          EventKind::mountMinute, "mountpoint " + mount->name + " serves " +
                                      std::to_string(rovers) +
                                      (rovers == 1 ? " rover" : " rovers") + " from its bases"));
      continue;
    }
    state.console.report(lineEvent(
        EventKind::mountMinute, "mountpoint " + mount->name +
                                    (mount->live() ? " live, " : " down, ") +
                                    std::to_string(minute) + " bytes in the last minute to " +
                                    std::to_string(rovers) + (rovers == 1 ? " rover" : " rovers")));
  }
}

// A mountpoint without a list admits any user. With one, the name must match an entry exactly, so
// an empty list admits nobody.
bool roverAllowed(const Mount& mount, const std::string& user) {
  const auto& allowed = mount.table.rovers;
  return !allowed || std::find(allowed->begin(), allowed->end(), user) != allowed->end();
}

}  // namespace corvanel
