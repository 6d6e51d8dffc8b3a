/*
 * Reads, writes and cross-checks the keys that make a mountpoint table a nearest-base pool. Each
 * TableKey pairs a reader, which judges one value by itself and stores it only if it is good, with
 * a writer that turns the stored value back into TOML text, or into nothing when the key is to be
 * left out. poolTableProblem comes after the readers, on the settings they filled, for the rules
 * that involve several keys at once.
 */
#include "app/settings/tables/pool_table_keys.h"

#include <algorithm>
#include <cstdint>

#include "protocol/mountpoint_name.h"

namespace corvanel {
namespace {

using Field = MountpointSettings;

// Has to name each key that poolTableKeys wraps with poolKey: one missing here would go unreported
// in a table without nearest.
constexpr std::string_view kPoolOnlyKeys[] = {"default", "gga_wait_seconds", "switch_km",
                                              "return_seconds", "max_km"};

// A key of a pool only: written only for one.
TableKey poolKey(TableKey key) {
  // Captured by value below, since key.write is about to be replaced and the new function outlives
  // this call.
  auto write = key.write;
  key.write = [write](const Field& field) -> std::optional<std::string> {
    if (!field.pool()) return std::nullopt;
    return write(field);
  };
  return key;
}

TableKey members() {
  return {"nearest",
          [](const toml::node& node, Field& field) -> Problem {
            const std::string form =
                "must be a list of mountpoint names in quotes, or [\"*\"] for every one";
            const toml::array* array = node.as_array();
            if (!array || array->empty()) return form;
            // Collected aside and moved into field only after the last check, so a list that fails
            // halfway leaves the settings as they were.
            std::vector<std::string> names;
            for (const toml::node& item : *array) {
              if (!item.is_string()) return form;
              std::string given = *item.value<std::string>();
              if (given != "*" && !isMountpointName(given)) return form;
              if (std::find(names.begin(), names.end(), given) != names.end())
                return "names " + given + " twice";
              names.push_back(std::move(given));
            }
            // poolTableProblem relies on this: it looks only at the first name to see whether the
            // pool takes every mountpoint.
            if (names.size() > 1 && std::find(names.begin(), names.end(), "*") != names.end())
              return std::string("\"*\" stands alone: it already means every mountpoint");
            field.nearest = std::move(names);
            return std::nullopt;
          },
          [](const Field& field) -> std::optional<std::string> {
            if (field.nearest.empty()) return std::nullopt;
            std::string list;
            for (const std::string& name : field.nearest)
              list += (list.empty() ? "" : ", ") + tomlString(name);
            return "[" + list + "]";
          }};
}

TableKey defaultMember() {
  return poolKey({"default",
                  [](const toml::node& node, Field& field) -> Problem {
                    if (!node.is_string() || !isMountpointName(*node.value<std::string>()))
                      return std::string("must be a mountpoint name in quotes");
                    field.nearestRules.defaultMember = *node.value<std::string>();
                    return std::nullopt;
                  },
                  [](const Field& field) -> std::optional<std::string> {
                    if (field.nearestRules.defaultMember.empty()) return std::nullopt;
                    return tomlString(field.nearestRules.defaultMember);
                  }});
}

// A number of seconds or kilometres; whole says whether it must be an
// integer, as the seconds are.
TableKey amount(std::string_view key, double NearestRules::*member, double most, bool whole,
                const char* unit) {
  return poolKey({key,
                  [member, most, whole, unit](const toml::node& node, Field& field) -> Problem {
                    const std::string range =
                        std::string(whole ? "must be a whole number" : "must be a number") +
                        " from 0 to " + std::to_string(static_cast<long>(most)) + " (" + unit +
                        ")";
                    if (whole ? !node.is_integer() : !node.is_number()) return range;
                    const double value = *node.value<double>();
                    // Both ends are allowed: for gga_wait_seconds 3600 passes and 3601 does not.
                    // The range is negated because TOML has nan, for which every comparison is
                    // false: value < 0 || value > most would let it through.
                    if (!(value >= 0 && value <= most)) return range;
                    field.nearestRules.*member = value;
                    return std::nullopt;
                  },
                  [member, whole](const Field& field) -> std::optional<std::string> {
                    const double value = field.nearestRules.*member;
                    // Goes through long so that 30 is written as 30; to_string of a double gives
                    // 30.000000, which the reader refuses as no integer.
                    if (whole) return std::to_string(static_cast<long>(value));
                    return tomlDecimal(value);
                  }});
}

}  // namespace

std::vector<TableKey> poolTableKeys() {
  return {
      members(),
      defaultMember(),
      amount("gga_wait_seconds", &NearestRules::ggaWaitSeconds, 3600, true, "seconds"),
      amount("switch_km", &NearestRules::switchKm, 1000, false, "kilometres"),
      amount("return_seconds", &NearestRules::returnSeconds, 86400, true, "seconds"),
      amount("max_km", &NearestRules::maxKm, 20000, false, "kilometres"),
  };
}

// Stops at the first problem and gives the line of the value concerned. mountpoint must hold the
// settings read from this same table: the lookups of nearest and default below count on the key
// being there when its field is filled.
std::optional<FileProblem> poolTableProblem(const toml::table& table,
                                            const MountpointSettings& mountpoint,
                                            const std::string& which) {
  if (!mountpoint.pool()) {
    // Goes by the order of kPoolOnlyKeys, not of the file: with max_km and default both present,
    // default is reported.
    for (std::string_view poolOnly : kPoolOnlyKeys)
      if (const toml::node* value = table.get(poolOnly))
        return FileProblem{lineOf(*value),
                           which + std::string(poolOnly) +
                               ": only a nearest-base mountpoint (one with nearest) takes it"};
    return std::nullopt;
  }
  const toml::node& members = *table.get("nearest");
  if (mountpoint.relayed())
    return FileProblem{lineOf(members),
                       which + "nearest: a nearest-base mountpoint has no upstream of its own"};
  if (std::find(mountpoint.nearest.begin(), mountpoint.nearest.end(), mountpoint.name) !=
      mountpoint.nearest.end())
    return FileProblem{lineOf(members), which + "nearest: names the mountpoint itself"};
  const std::string& fallback = mountpoint.nearestRules.defaultMember;
  // With ["*"] any default passes. With nearest = ["BASE1", "BASE2"] and default = "BASE3" the
  // search fails, and the line of default is reported.
  if (!fallback.empty() && mountpoint.nearest.front() != "*" &&
      std::find(mountpoint.nearest.begin(), mountpoint.nearest.end(), fallback) ==
          mountpoint.nearest.end())
    return FileProblem{lineOf(*table.get("default")),
                       which + "default: " + fallback + " is not in nearest"};
  return std::nullopt;
}

}  // namespace corvanel
