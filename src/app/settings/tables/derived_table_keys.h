// The keys of a derived [[mountpoint]] table (one with from = "MOUNT"):
// how its stream is made from the other one's. Checked as the file is
// read; whether MOUNT exists is for the caster to say.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/config_toml.h"
#include "caster/caster_settings.h"

namespace corvanel {

bool isDerivedKey(std::string_view key);
std::vector<std::string> derivedKeyNames();

// Stores the key's value, or says why it cannot be used.
std::optional<std::string> takeDerivedKey(std::string_view key, const toml::node& node,
                                          MountpointSettings& into);

// What is wrong with the table's derived keys taken together (a key
// without from, antenna_serial without antenna), with the key it is about.
struct DerivedKeysProblem {
  std::string key;
  std::string text;
};
std::optional<DerivedKeysProblem> derivedKeysProblem(const toml::table& table,
                                                     const MountpointSettings& read);

// The keys as the file writes them, one "key = value" line each.
std::string derivedKeysText(const MountpointSettings& mountpoint);

}  // namespace corvanel
