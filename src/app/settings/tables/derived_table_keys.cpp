/*
 * Reads, checks and writes back the keys that say how one mountpoint's stream is made from
 * another's. One list pairs each key with a function that stores its value and one that gives its
 * text, and lookup, reading and writing all walk that list. A caller hands over a table's keys one
 * at a time and, once all are stored, asks for the rules that span several keys, since those
 * compare values that may arrive in any order. A refused value comes back as the reason in words,
 * without key or line, which the caller adds.
 */
#include "app/settings/tables/derived_table_keys.h"

#include <cmath>
#include <functional>

#include "app/settings/config_file.h"
#include "protocol/mountpoint_name.h"

namespace corvanel {
namespace {

using Problem = std::optional<std::string>;
using Rules = RewriteRules;

// Has to agree with the 31 written out in the message below.
constexpr std::size_t kMostDescriptor = 31;

// Printable text a descriptor field carries: RTCM counts its characters
// in 8 bits, receivers expect at most 31.
Problem descriptorText(const toml::node& node, std::string& into) {
  // The dereference below relies on this test: value() gives an empty optional for a node that
  // holds no text.
  if (!node.is_string()) return std::string("must be text in quotes");
  std::string text = *node.value<std::string>();
  if (text.size() > kMostDescriptor) return std::string("must be at most 31 characters");
  for (char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative; as unsigned it is 195 and fails
    // the upper bound, so UTF-8 letters are refused.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e) return std::string("must be printable ASCII");
  }
  // Stored only after every byte has passed, so a refused text leaves the old value. An empty text
  // passes here; derivedKeysProblem refuses it for antenna.
  into = std::move(text);
  return std::nullopt;
}

// Takes a type as a number or as digits in quotes, because the keys of the interval table are
// always text. 1005 and "1005" both give 1005.
Problem messageType(const toml::node& node, unsigned& into) {
  std::int64_t value = 0;
  if (node.is_integer()) {
    value = *node.value<std::int64_t>();
  } else if (node.is_string()) {
    const std::string text = *node.value<std::string>();
    // Digits only and at most four of them, so stoll below can neither throw nor overflow. "+5"
    // and "10 05" stop here, while "0" and "5000" get through and fail the range test.
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos)
      return std::string("must name message types, 1 to 4095");
    value = std::stoll(text);
  } else {
    return std::string("must name message types, 1 to 4095");
  }
  // RTCM message numbers are 12 bits wide, hence 4095 as the highest.
  if (value < 1 || value > 4095) return std::string("must name message types, 1 to 4095");
  into = static_cast<unsigned>(value);
  return std::nullopt;
}

// A set drops repeats and sorts: [1012, 1004, 1012] becomes 1004 and 1012. One bad item refuses
// the whole list and leaves into as it was. An empty list is accepted, but the writers treat it
// like a key that was not given.
Problem typeList(const toml::node& node, std::set<unsigned>& into) {
  const toml::array* array = node.as_array();
  if (!array) return std::string("must be a list of message types, e.g. [1004, 1012]");
  std::set<unsigned> types;
  for (const toml::node& item : *array) {
    unsigned type = 0;
    if (Problem problem = messageType(item, type)) return problem;
    types.insert(type);
  }
  into = std::move(types);
  return std::nullopt;
}

// Makes the description on first use, so that the antenna and receiver keys can come in any order
// and fill the same one. Its presence therefore does not show that antenna itself was given.
AntennaDescription& antenna(MountpointSettings& into) {
  if (!into.rewrite->antenna) into.rewrite->antenna = AntennaDescription();
  return *into.rewrite->antenna;
}

// An empty result of take means the value was stored; an empty result of write means the key gets
// no line.
struct DerivedKey {
  std::string_view key;
  std::function<Problem(const toml::node&, MountpointSettings&)> take;
  std::function<std::optional<std::string>(const MountpointSettings&)> write;
};

// Builds the entry for one text field of the description. The member pointer is captured by value,
// so the functions outlive this call.
DerivedKey descriptor(std::string_view key, std::string AntennaDescription::*member) {
  return {key,
          [member](const toml::node& node, MountpointSettings& into) {
            // antenna(into) runs before the text is checked, so even a refused value leaves a
            // description behind, which is why derivedKeysProblem tests the antenna text and not
            // just the description.
            return descriptorText(node, antenna(into).*member);
          },
          [member](const MountpointSettings& from) -> std::optional<std::string> {
            // The arrow binds tighter than the star, and the star tighter than .*, so this reads
            // the member of the description inside the optional. The presence test has to come
            // first.
            if (!from.rewrite->antenna || (*from.rewrite->antenna.*member).empty())
              return std::nullopt;
            return tomlString(*from.rewrite->antenna.*member);
          }};
}

// The types come out ascending, whatever order the file had: 1004 and 1012 give [1004, 1012],
// which typeList reads back to the same set.
std::string typesText(const std::set<unsigned>& types) {
  std::string list;
  for (unsigned type : types) list += (list.empty() ? "" : ", ") + std::to_string(type);
  return "[" + list + "]";
}

// Built on the first call and unchanged afterwards. The order of the entries is the order of the
// lines written, and also decides which problem derivedKeysProblem finds first.
const std::vector<DerivedKey>& derivedKeys() {
  static const std::vector<DerivedKey> keys = {
      {"from",
       [](const toml::node& node, MountpointSettings& into) -> Problem {
         if (!node.is_string()) return std::string("must be a mountpoint's name in quotes");
         std::string name = *node.value<std::string>();
         if (!isMountpointName(name))
           return std::string("must be 1 to 100 letters, digits, '.', '_' or '-'");
         into.from = std::move(name);
         return std::nullopt;
       },
       [](const MountpointSettings& from) -> std::optional<std::string> {
         if (from.from.empty()) return std::nullopt;
         return tomlString(from.from);
       }},
      {"messages",
       [](const toml::node& node, MountpointSettings& into) -> Problem {
         const std::string form = "must be \"msm4\" or \"legacy\"";
         if (!node.is_string()) return form;
         const std::string value = *node.value<std::string>();
         if (value == "msm4")
           into.rewrite->messages = Rules::Messages::msm4;
         else if (value == "legacy")
           into.rewrite->messages = Rules::Messages::legacy;
         else
           return form;
         return std::nullopt;
       },
       [](const MountpointSettings& from) -> std::optional<std::string> {
         switch (from.rewrite->messages) {
           case Rules::Messages::msm4: return std::string("\"msm4\"");
           case Rules::Messages::legacy: return std::string("\"legacy\"");
           default: return std::nullopt;
         }
       }},
      {"keep",
       [](const toml::node& node, MountpointSettings& into) {
         return typeList(node, into.rewrite->keep);
       },
       [](const MountpointSettings& from) -> std::optional<std::string> {
         if (from.rewrite->keep.empty()) return std::nullopt;
         return typesText(from.rewrite->keep);
       }},
      {"drop",
       [](const toml::node& node, MountpointSettings& into) {
         return typeList(node, into.rewrite->drop);
       },
       [](const MountpointSettings& from) -> std::optional<std::string> {
         if (from.rewrite->drop.empty()) return std::nullopt;
         return typesText(from.rewrite->drop);
       }},
      {"interval",
       [](const toml::node& node, MountpointSettings& into) -> Problem {
         const std::string form =
             "must be a table of message types and seconds, e.g. { \"1005\" = 10 }";
         const toml::table* table = node.as_table();
         if (!table) return form;
         // Filled apart from the settings, so one bad entry refuses the whole table and stores
         // none of it.
         std::map<unsigned, int> intervals;
         for (auto&& [key, value] : *table) {
           unsigned type = 0;
           // Wraps the key in a TOML string so that messageType can check it by the same rules as
           // a list item.
           toml::value<std::string> name(std::string(key.str()));
           if (messageType(name, type)) return form;
           if (!value.is_integer()) return form;
           const std::int64_t seconds = *value.value<std::int64_t>();
           if (seconds < 1 || seconds > 3600)
             return std::string("must give each type 1 to 3600 seconds");
           intervals[type] = static_cast<int>(seconds);
         }
         into.rewrite->intervalSeconds = std::move(intervals);
         return std::nullopt;
       },
       [](const MountpointSettings& from) -> std::optional<std::string> {
         if (from.rewrite->intervalSeconds.empty()) return std::nullopt;
         std::string text;
         for (const auto& [type, seconds] : from.rewrite->intervalSeconds)
           text += (text.empty() ? "" : ", ") + ("\"" + std::to_string(type) + "\" = ") +
                   std::to_string(seconds);
         return "{ " + text + " }";
       }},
      {"antenna_height",
       [](const toml::node& node, MountpointSettings& into) -> Problem {
         const std::string range = "must be a number from 0 to 6.5535 (metres)";
         if (!node.is_number()) return range;
         const double value = *node.value<double>();
         // Written as a negated range so that TOML's nan, for which every comparison is false, is
         // refused too. The bound is 65535 steps of 0.0001, the four decimals the writer prints.
         if (!(value >= 0 && value <= 6.5535)) return range;
         into.rewrite->antennaHeight = value;
         return std::nullopt;
       },
       [](const MountpointSettings& from) -> std::optional<std::string> {
         if (from.rewrite->antennaHeight == 0) return std::nullopt;
         char text[32];
         std::snprintf(text, sizeof text, "%.4f", from.rewrite->antennaHeight);
         return std::string(text);
       }},
      descriptor("antenna", &AntennaDescription::antenna),
      descriptor("antenna_serial", &AntennaDescription::antennaSerial),
      {"antenna_setup",
       [](const toml::node& node, MountpointSettings& into) -> Problem {
         const std::string range = "must be a whole number from 0 to 255";
         if (!node.is_integer()) return range;
         const std::int64_t value = *node.value<std::int64_t>();
         if (value < 0 || value > 255) return range;
         antenna(into).setup = static_cast<unsigned>(value);
         return std::nullopt;
       },
       [](const MountpointSettings& from) -> std::optional<std::string> {
         // A setup of 0 is treated as not given and gets no line.
         if (!from.rewrite->antenna || from.rewrite->antenna->setup == 0) return std::nullopt;
         return std::to_string(from.rewrite->antenna->setup);
       }},
      descriptor("receiver", &AntennaDescription::receiver),
      descriptor("receiver_firmware", &AntennaDescription::firmware),
      descriptor("receiver_serial", &AntennaDescription::receiverSerial),
  };
  return keys;
}

}  // namespace

bool isDerivedKey(std::string_view key) {
  for (const DerivedKey& known : derivedKeys())
    if (known.key == key) return true;
  return false;
}

std::vector<std::string> derivedKeyNames() {
  std::vector<std::string> names;
  for (const DerivedKey& key : derivedKeys()) names.emplace_back(key.key);
  return names;
}

// Changes only the settings that belong to key. The rules between keys are not looked at here, so
// a success does not yet mean that the table is usable.
std::optional<std::string> takeDerivedKey(std::string_view key, const toml::node& node,
                                          MountpointSettings& into) {
  for (const DerivedKey& known : derivedKeys())
    if (known.key == key) return known.take(node, into);
  return std::string("unknown key");
}

// Call this after every key of the table has been stored. It looks in table for which keys were
// given and in read for their values, and returns the first problem only. The key it names is
// always one present in table, so the caller can look up its line.
std::optional<DerivedKeysProblem> derivedKeysProblem(const toml::table& table,
                                                     const MountpointSettings& read) {
  for (const DerivedKey& key : derivedKeys()) {
    if (key.key == "from" || !table.get(key.key)) continue;
    if (read.from.empty())
      return DerivedKeysProblem{std::string(key.key),
                                "only a derived mountpoint (one with from) takes it"};
    // "antenna_" has 8 characters, so this catches antenna_serial and antenna_setup but not
    // antenna. The height is excepted because it is stored outside the description and has its own
    // rule below.
    if (key.key.substr(0, 8) == "antenna_" && key.key != "antenna_height" &&
        (!read.rewrite->antenna || read.rewrite->antenna->antenna.empty()))
      return DerivedKeysProblem{std::string(key.key), "needs antenna beside it"};
    if (key.key.substr(0, 8) == "receiver" &&
        (!read.rewrite->antenna || read.rewrite->antenna->antenna.empty()))
      return DerivedKeysProblem{std::string(key.key), "needs antenna beside it"};
    // Leaving messages out fails this test just as "msm4" does.
    if (key.key == "antenna_height" && read.rewrite->messages != RewriteRules::Messages::legacy)
      return DerivedKeysProblem{std::string(key.key),
                                "only the legacy messages (messages = \"legacy\") send a 1006"};
  }
  // Reached when antenna is given as "" without any key that depends on it; with one, the loop has
  // already returned.
  if (read.rewrite->antenna && read.rewrite->antenna->antenna.empty() && table.get("antenna"))
    return DerivedKeysProblem{"antenna", "must not be empty"};
  return std::nullopt;
}

// The writers go by the stored values and do not ask whether from is set. A mountpoint with none
// of these values set yields an empty text.
std::string derivedKeysText(const MountpointSettings& mountpoint) {
  std::string text;
  for (const DerivedKey& key : derivedKeys())
    if (std::optional<std::string> value = key.write(mountpoint))
      text += std::string(key.key) + " = " + *value + "\n";
  return text;
}

}  // namespace corvanel
