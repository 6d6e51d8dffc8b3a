// One key of a [[mountpoint]] table: how its value is read and checked, and
// how it is written back. Shared by the files that list the keys.
#pragma once

#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings/config_toml.h"
#include "caster/caster_settings.h"

namespace corvanel {

using Problem = std::optional<std::string>;

struct TableKey {
  std::string_view key;
  // Stores the value, or says why it cannot be used without repeating it.
  std::function<Problem(const toml::node&, MountpointSettings&)> take;
  // The value as the file writes it; nothing where the operator set none.
  std::function<std::optional<std::string>(const MountpointSettings&)> write;
};

// A number as TOML reads it back as one with a fraction.
inline std::string tomlDecimal(double value) {
  char buffer[64];
  auto [end, ignored] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string shown(buffer, end);
  // Without a point TOML would read the number back as an integer.
  if (shown.find_first_of(".e") == std::string::npos) shown += ".0";
  return shown;
}

}  // namespace corvanel
