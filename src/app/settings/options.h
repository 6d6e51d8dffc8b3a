// The operator's settings: command-line options and the config file, one
// name for each setting in both (--max-clients on the command line is
// max_clients in the file). Parsing only decides; main acts on the result,
// so every case can be checked in-process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "caster/caster_settings.h"

namespace corvanel {

struct CommandLine {
  // Settings to run with: the defaults, then the config file's, then the
  // command line's.
  CasterSettings settings;
  // Set when the program ends at once instead of starting the caster: 0
  // after --help, --version or --print-config, 2 for bad input.
  std::optional<int> exitStatus;
  // Text for standard output (help, version, the printed config) and for
  // standard error (one line per problem, each naming the option or key,
  // never the value given).
  std::string output;
  std::string errors;
  // The config file read, if any: a reload reads its mountpoint tables
  // again.
  std::string configPath;
};

// Reads the arguments that follow the program's name, and the config file
// that --config names.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The settings as a config file that --config reads back: every setting,
// one key a line.
std::string configText(const CasterSettings& settings);

// The keys of the settings (not the mountpoint tables) whose values differ
// between the two, in configText's order: what a reload cannot apply.
std::vector<std::string> changedSettingKeys(const CasterSettings& before,
                                            const CasterSettings& after);

// The config keys in the order configText writes them.
std::vector<std::string> settingKeys();

}  // namespace corvanel
