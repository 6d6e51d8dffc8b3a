// Every setting an operator may change: its name, what it means, which
// values it takes and how it is written back. The command line, the config
// file, --help and --print-config are all made from this one table, so they
// cannot list different settings.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "caster/caster_settings.h"

namespace corvanel {

struct Setting {
  // The config file's key; the option is the same with '-' for '_'.
  std::string key;
  // What --help shows for its value: PORT, N, ADDR...
  std::string placeholder;
  std::string help;
  // Whether it takes several values (an option given again adds one, the
  // file gives an array).
  bool repeatable = false;
  // Whether none at all is a value (the file's []).
  bool mayBeEmpty = false;
  // Stores the values given; or says why they cannot be used, without
  // repeating them (a mistyped secret must not reach a log).
  std::function<std::optional<std::string>(const std::vector<std::string>&,
                                           CasterSettings&)>
      take;
  // The values the settings hold, as text.
  std::function<std::vector<std::string>(const CasterSettings&)> values;
  // Whether its values are text, quoted in the file.
  bool text = false;
  // Whether it is true or false (a TOML boolean in the file).
  bool boolean = false;
};

const std::vector<Setting>& settingTable();

// "max_clients" -> "--max-clients".
std::string optionName(const std::string& key);

}  // namespace corvanel
