/*
 * Turns the config file's [[mountpoint]] tables into settings and settings back into tables. Small
 * builder functions each make an entry pairing a key with its reader and its writer, and one
 * joined list of entries, pool keys included, drives both directions. Reading takes a table's name
 * first, then each other key through that list or the derived keys, and then checks the rules
 * between keys. Those checks need all values stored and run only while the table has no problem. A
 * table with any problem is reported and left out, while the tables after it are still read.
 */
#include "app/settings/tables/mountpoint_tables.h"

#include <array>
#include <charconv>
#include <functional>
#include <map>
#include <optional>

#include "app/settings/config_file.h"
#include "app/settings/tables/derived_table_keys.h"
#include "app/settings/tables/mountpoint_table_key.h"
#include "app/settings/tables/nearest_name.h"
#include "app/settings/tables/pool_table_keys.h"
#include "protocol/mountpoint_name.h"
#include "protocol/upstream_caster.h"

namespace corvanel {
namespace {

using Field = MountpointSettings;

// Signed 64 bits like a TOML integer, so the two are compared without a conversion.
constexpr std::int64_t kMostClients = 10000;

// A sourcetable field is one of a line's ';'-separated fields: a ';' or a
// control character would make other fields or lines of it.
Problem sourcetableText(const toml::node& node, std::string& into) {
  if (!node.is_string()) return std::string("must be text in quotes");
  std::string text = *node.value<std::string>();
  for (char c : text) {
    // As unsigned, the bytes of UTF-8 letters lie above 0x7f and pass. As signed char they would
    // be negative and be refused as control characters.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == ';')
      return std::string("must not contain ';' or a control character");
  }
  into = std::move(text);
  return std::nullopt;
}

// Entry for an optional sourcetable text. An empty text is accepted but not written back, so ""
// and a missing key end up the same.
TableKey text(std::string_view key, std::string Field::*member) {
  return {key,
          [member](const toml::node& node, Field& field) {
            return sourcetableText(node, field.*member);
          },
          [member](const Field& field) -> std::optional<std::string> {
            if ((field.*member).empty()) return std::nullopt;
            return tomlString(field.*member);
          }};
}

// Entry for an angle with both limits allowed. The optional keeps 0 degrees apart from no value,
// so a mountpoint on the equator keeps its line.
TableKey degrees(std::string_view key, std::optional<double> Field::*member,
                 double least, double most) {
  return {key,
          [member, least, most](const toml::node& node, Field& field) -> Problem {
            // The limits are shown as decimals: for latitude the message reads "from -90.0 to
            // 90.0".
            std::string range = "must be a number from " + tomlDecimal(least) +
                                " to " + tomlDecimal(most) + " (degrees)";
            // Whole numbers count as well: 52 is read as 52.0 and written back as 52.0.
            if (!node.is_number()) return range;
            double value = *node.value<double>();
            // The negated form also refuses nan, which would slip through a test for value < least
            // || value > most.
            if (!(value >= least && value <= most)) return range;
            field.*member = value;
            return std::nullopt;
          },
          [member](const Field& field) -> std::optional<std::string> {
            if (!(field.*member)) return std::nullopt;
            return tomlDecimal(*(field.*member));
          }};
}

// Three states: true, false and not given. An explicit false is written back, a missing key stays
// missing.
TableKey yesNo(std::string_view key, std::optional<bool> Field::*member) {
  return {key,
          [member](const toml::node& node, Field& field) -> Problem {
            if (!node.is_boolean()) return std::string("must be true or false");
            field.*member = *node.value<bool>();
            return std::nullopt;
          },
          [member](const Field& field) -> std::optional<std::string> {
            if (!(field.*member)) return std::nullopt;
            return std::string(*(field.*member) ? "true" : "false");
          }};
}

// The one entry here that always writes a line, since a table without a name is refused on
// reading.
TableKey name() {
  return {"name",
          [](const toml::node& node, Field& field) -> Problem {
            if (!node.is_string()) return std::string("must be text in quotes");
            std::string given = *node.value<std::string>();
            if (!isMountpointName(given))
              return std::string("must be 1 to 100 letters, digits, '.', '_' or '-'");
            field.name = std::move(given);
            return std::nullopt;
          },
          [](const Field& field) -> std::optional<std::string> {
            return tomlString(field.name);
          }};
}

// A missing key and an empty list stay apart: rovers = [] is stored as a list without names and
// written back as [], while a missing key gets no line. Order and repeats are kept.
TableKey rovers() {
  return {"rovers",
          [](const toml::node& node, Field& field) -> Problem {
            const toml::array* array = node.as_array();
            if (!array) return std::string("must be a list of account names in quotes");
            std::vector<std::string> names;
            for (const toml::node& item : *array) {
              if (!item.is_string())
                return std::string("must be a list of account names in quotes");
              std::string user = *item.value<std::string>();
              bool usable = !user.empty() && user.find(':') == std::string::npos;
              for (char c : user) {
                auto byte = static_cast<unsigned char>(c);
                // Refuses the space (0x20) too, unlike upstream_user, which allows it.
                if (byte <= 0x20 || byte == 0x7f) usable = false;
              }
              if (!usable)
                return std::string("must name accounts as the accounts file does");
              names.push_back(std::move(user));
            }
            field.rovers = std::move(names);
            return std::nullopt;
          },
          [](const Field& field) -> std::optional<std::string> {
            if (!field.rovers) return std::nullopt;
            std::string list;
            for (const std::string& user : *field.rovers)
              list += (list.empty() ? "" : ", ") + tomlString(user);
            return "[" + list + "]";
          }};
}

// Zero is refused on reading because the writer takes a stored 0 to mean that no limit was given.
TableKey maxClients() {
  return {"max_clients",
          [](const toml::node& node, Field& field) -> Problem {
            std::string range =
                "must be a whole number from 1 to " + std::to_string(kMostClients);
            if (!node.is_integer()) return range;
            std::int64_t value = *node.value<std::int64_t>();
            // Tested while still signed; a -1 cast to size_t first would become a huge number.
            if (value < 1 || value > kMostClients) return range;
            field.maxClients = static_cast<std::size_t>(value);
            return std::nullopt;
          },
          [](const Field& field) -> std::optional<std::string> {
            if (field.maxClients == 0) return std::nullopt;
            return std::to_string(field.maxClients);
          }};
}

// A key of a relayed mountpoint only: written only for one.
TableKey relayKey(TableKey key) {
  // The old writer is copied out before key.write is replaced, and the new one holds that copy;
  // calling key.write from inside would call itself. The reader is left alone, since upstream may
  // not have been read yet when a relay key is stored. readMountpointTables refuses such keys
  // afterwards.
  auto write = key.write;
  key.write = [write](const Field& field) -> std::optional<std::string> {
    if (!field.relayed()) return std::nullopt;
    return write(field);
  };
  return key;
}

// Not wrapped in relayKey, as its own emptiness decides whether it is written.
TableKey upstream() {
  return {"upstream",
          [](const toml::node& node, Field& field) -> Problem {
            if (!node.is_string())
              return std::string("must be text in quotes: http://HOST[:PORT]/MOUNT");
            std::string given = *node.value<std::string>();
            std::string why;
            // Parsed only to find out whether it can be used, with the reason in why. The text is
            // stored as given, so it is written back unchanged.
            if (!parseUpstreamUrl(given, why)) return why;
            field.upstream = std::move(given);
            return std::nullopt;
          },
          [](const Field& field) -> std::optional<std::string> {
            if (field.upstream.empty()) return std::nullopt;
            return tomlString(field.upstream);
          }};
}

TableKey upstreamUser() {
  return relayKey(
      {"upstream_user",
       [](const toml::node& node, Field& field) -> Problem {
         if (!node.is_string()) return std::string("must be text in quotes");
         std::string user = *node.value<std::string>();
         // In HTTP Basic credentials the first ':' ends the user name, so one inside the name
         // would move its rest into the password.
         bool usable = !user.empty() && user.find(':') == std::string::npos;
         for (char c : user) {
           auto byte = static_cast<unsigned char>(c);
           if (byte < 0x20 || byte == 0x7f) usable = false;
         }
         if (!usable) return std::string("must be a user name without ':' or control characters");
         field.upstreamUser = std::move(user);
         return std::nullopt;
       },
       [](const Field& field) -> std::optional<std::string> {
         if (field.upstreamUser.empty()) return std::nullopt;
         return tomlString(field.upstreamUser);
       }});
}

// Only the text of the path is checked; the file is not opened here, so a path to nothing is
// accepted.
TableKey path(std::string_view key, std::string Field::*member) {
  return relayKey({key,
                   [member](const toml::node& node, Field& field) -> Problem {
                     if (!node.is_string()) return std::string("must be a path in quotes");
                     std::string given = *node.value<std::string>();
                     for (char c : given) {
                       auto byte = static_cast<unsigned char>(c);
                       if (byte < 0x20 || byte == 0x7f)
                         return std::string("must not contain a control character");
                     }
                     if (given.empty()) return std::string("must not be empty");
                     field.*member = std::move(given);
                     return std::nullopt;
                   },
                   [member](const Field& field) -> std::optional<std::string> {
                     if ((field.*member).empty()) return std::nullopt;
                     return tomlString(field.*member);
                   }});
}

// The member is a plain int without a "not given" state, so a relayed mountpoint always gets this
// line, even if the file read had none.
TableKey wholeNumber(std::string_view key, int Field::*member, int least, int most) {
  return relayKey({key,
                   [member, least, most](const toml::node& node, Field& field) -> Problem {
                     std::string range = "must be a whole number from " +
                                         std::to_string(least) + " to " + std::to_string(most);
                     if (!node.is_integer()) return range;
                     std::int64_t value = *node.value<std::int64_t>();
                     // Compared before narrowing: 4294967297 cut to 32 bits would be 1 and pass as
                     // a valid value.
                     if (value < least || value > most) return range;
                     field.*member = static_cast<int>(value);
                     return std::nullopt;
                   },
                   [member](const Field& field) -> std::optional<std::string> {
                     return std::to_string(field.*member);
                   }});
}

// All three numbers or none: they are gathered in a local array and stored once the last has
// passed.
TableKey upstreamPosition() {
  return relayKey(
      {"upstream_position",
       [](const toml::node& node, Field& field) -> Problem {
         const std::string form =
             "must be [latitude, longitude, height]: degrees from -90 to 90, from -180 to "
             "360, and metres from -1000 to 10000";
         const toml::array* array = node.as_array();
         // The length is settled first, so that get(i) below finds an item for each index.
         if (!array || array->size() != 3) return form;
         std::array<double, 3> position{};
         const double least[] = {-90, -180, -1000};
         const double most[] = {90, 360, 10000};
         for (std::size_t i = 0; i < 3; ++i) {
           const toml::node& item = *array->get(i);
           // Whole numbers and decimals may be mixed: [52, 5.1, 40] is accepted and written back
           // as [52.0, 5.1, 40.0].
           if (!item.is_number()) return form;
           position[i] = *item.value<double>();
           if (!(position[i] >= least[i] && position[i] <= most[i])) return form;
         }
         field.upstreamPosition = position;
         return std::nullopt;
       },
       [](const Field& field) -> std::optional<std::string> {
         if (!field.upstreamPosition) return std::nullopt;
         const auto& [latitude, longitude, height] = *field.upstreamPosition;
         return "[" + tomlDecimal(latitude) + ", " + tomlDecimal(longitude) + ", " + tomlDecimal(height) +
                "]";
       }});
}

// A plain bool, so false is written out as well; relayKey keeps the line away from mountpoints
// that are not relayed.
TableKey onDemand() {
  return relayKey({"on_demand",
                   [](const toml::node& node, Field& field) -> Problem {
                     if (!node.is_boolean()) return std::string("must be true or false");
                     field.onDemand = *node.value<bool>();
                     return std::nullopt;
                   },
                   [](const Field& field) -> std::optional<std::string> {
                     return std::string(field.onDemand ? "true" : "false");
                   }});
}

// Keys that only a relayed mountpoint uses.
constexpr std::string_view kRelayKeys[] = {
    "upstream_user",     "upstream_password_file", "upstream_ca_file",      "upstream_ntrip",
    "upstream_position", "on_demand",              "upstream_quiet_seconds"};

// The order here is the order of the lines written. name() has to stay first, because
// readMountpointTables takes the front entry to read the name.
const std::vector<TableKey>& tableKeys() {
  static const std::vector<TableKey> keys = {
      name(),
      rovers(),
      maxClients(),
      text("identifier", &Field::identifier),
      text("format", &Field::format),
      text("format_details", &Field::formatDetails),
      text("navigation_systems", &Field::navigationSystems),
      text("network", &Field::network),
      text("country", &Field::country),
      degrees("latitude", &Field::latitude, -90, 90),
      degrees("longitude", &Field::longitude, -180, 360),
      yesNo("nmea", &Field::nmea),
      yesNo("record", &Field::record),
      upstream(),
      upstreamUser(),
      path("upstream_password_file", &Field::upstreamPasswordFile),
      path("upstream_ca_file", &Field::upstreamCaFile),
      wholeNumber("upstream_ntrip", &Field::upstreamNtrip, 1, 2),
      upstreamPosition(),
      onDemand(),
      wholeNumber("upstream_quiet_seconds", &Field::upstreamQuietSeconds, 1, 3600),
  };
  // Joined once, on the first call, and not changed after that, so references and pointers to its
  // entries, such as nameKey and known in the reader, stay valid.
  static const std::vector<TableKey> all = [] {
    std::vector<TableKey> joined = keys;
    for (TableKey& key : poolTableKeys()) joined.push_back(std::move(key));
    return joined;
  }();
  return all;
}

// Includes the derived keys, so that a misspelt one of those can be suggested too.
std::vector<std::string> keyNames() {
  std::vector<std::string> names;
  for (const TableKey& key : tableKeys()) names.emplace_back(key.key);
  for (std::string& key : derivedKeyNames()) names.push_back(std::move(key));
  return names;
}

}  // namespace

// Adds to both lists and clears neither. Good tables keep their order in the file.
void readMountpointTables(const toml::node& node,
                          std::vector<MountpointSettings>& mountpoints,
                          std::vector<FileProblem>& problems) {
  const toml::array* tables = node.as_array();
  // A single [mountpoint] table or a plain value ends here with one problem for the whole key.
  // Past this test every element is a table, which the dereference of as_table() below relies on.
  if (!tables || !tables->is_array_of_tables()) {
    problems.push_back({lineOf(node), "mountpoint: must be [[mountpoint]] tables"});
    return;
  }
  std::map<std::string, std::size_t> firstLine;
  for (const toml::node& one : *tables) {
    const toml::table& table = *one.as_table();
    MountpointSettings mountpoint;
    // The name first, so every other line about this table can give it.
    const TableKey& nameKey = tableKeys().front();
    const toml::node* given = table.get("name");
    if (!given) {
      // There is no name value to point at, so the line is that of the table itself.
      problems.push_back({lineOf(one), "mountpoint: needs a name"});
      continue;
    }
    if (Problem problem = nameKey.take(*given, mountpoint)) {
      problems.push_back({lineOf(*given), "mountpoint: name: " + *problem});
      continue;
    }
    std::string which = "mountpoint " + mountpoint.name + ": ";
    // emplace leaves an existing entry as it is, so a third table of the same name also points to
    // the first one.
    auto [first, added] = firstLine.emplace(mountpoint.name, lineOf(*given));
    if (!added) {
      problems.push_back({lineOf(*given), "mountpoint " + mountpoint.name +
                       " again (first on line " + std::to_string(first->second) + ")"});
      continue;
    }
    // Cleared by any problem below, while the loop goes on so that one reading reports every bad
    // key of the table.
    bool good = true;
    // toml++ walks a table by key name, not in the order of the file, so on_demand comes before
    // upstream. No reader may count on another key having been stored.
    for (auto&& [key, value] : table) {
      std::string keyName(key.str());
      if (keyName == "name") continue;
      const TableKey* known = nullptr;
      for (const TableKey& candidate : tableKeys())
        if (candidate.key == keyName) known = &candidate;
      // The joined list is asked first, then the derived keys; a key found in neither is unknown.
      if (!known && isDerivedKey(keyName)) {
        if (Problem problem = takeDerivedKey(keyName, value, mountpoint)) {
          problems.push_back({lineOf(value), which + keyName + ": " + *problem});
          good = false;
        }
      } else if (!known) {
        std::string line = which + "unknown key " + keyName;
        if (std::optional<std::string> meant = nearestName(keyName, keyNames()))
          line += " (did you mean " + *meant + "?)";
        problems.push_back({lineOf(value), line});
        good = false;
      } else if (Problem problem = known->take(value, mountpoint)) {
        problems.push_back({lineOf(value), which + keyName + ": " + *problem});
        good = false;
      }
    }
    // Waits for the whole table because upstream may come after the keys that need it. Skipped
    // after a problem: a refused upstream stores nothing, and each relay key would then be
    // reported for a fault it does not have.
    if (good && !mountpoint.relayed()) {
      // Every key made with relayKey has to be in kRelayKeys. One left out would be accepted in a
      // table without upstream and then vanish on writing.
      for (std::string_view relayOnly : kRelayKeys) {
        if (const toml::node* relayValue = table.get(relayOnly)) {
          problems.push_back({lineOf(*relayValue), which + std::string(relayOnly) +
                                                  ": only a relayed mountpoint (one with "
                                                  "upstream) takes it"});
          good = false;
        }
      }
    }
    if (good) {
      if (std::optional<DerivedKeysProblem> problem = derivedKeysProblem(table, mountpoint)) {
        // The lookup can be dereferenced because derivedKeysProblem names only keys it found in
        // this table.
        problems.push_back({lineOf(*table.get(problem->key)),
                            which + problem->key + ": " + problem->text});
        good = false;
      }
    }
    if (good) {
      // Gets the line's opening words in which, as it returns a finished problem with its own line
      // number.
      if (std::optional<FileProblem> problem = poolTableProblem(table, mountpoint, which)) {
        problems.push_back(*problem);
        good = false;
      }
    }
    if (good) mountpoints.push_back(std::move(mountpoint));
  }
}

// Each table starts with a blank line and its header, then has the keys of the joined list and
// after them the derived ones. A key whose writer gives nothing has no line, and without
// mountpoints the text is empty.
std::string mountpointTablesText(const std::vector<MountpointSettings>& mountpoints) {
  std::string text;
  for (const MountpointSettings& mountpoint : mountpoints) {
    text += "\n[[mountpoint]]\n";
    for (const TableKey& key : tableKeys())
      if (std::optional<std::string> value = key.write(mountpoint))
        text += std::string(key.key) + " = " + *value + "\n";
    text += derivedKeysText(mountpoint);
  }
  return text;
}

}  // namespace corvanel
