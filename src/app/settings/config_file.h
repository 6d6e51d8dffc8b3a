// The config file: TOML, one "key = value" line for each setting of the
// table, and a [[mountpoint]] table for each mountpoint an operator
// describes. Reading only decides; the options decide what wins.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "caster/caster_settings.h"

namespace corvanel {

// One problem of the file: the line at fault (0: the file as a whole) and
// what is wrong there, never with a value from the file, which could be a
// mistyped secret.
struct FileProblem {
  std::size_t line = 0;
  std::string reason;
};

// "PATH, line N: reason", or "PATH: reason" for the file as a whole.
std::string describeFileProblem(const std::string& path, const FileProblem& problem);

struct ConfigFileRead {
  // For each setting of the table, the values the file gives and the line
  // that gives them, if it gives any.
  std::vector<std::optional<std::vector<std::string>>> values;
  std::vector<std::size_t> lines;
  std::vector<MountpointSettings> mountpoints;
  std::vector<AccountSettings> accounts;
  std::vector<FileProblem> problems;
};

ConfigFileRead readConfigFile(const std::string& path);

// A TOML string that reads back as the text: a literal string where it can
// be one (Windows paths keep their backslashes as they are), else a basic
// string with its escapes.
std::string tomlString(std::string_view text);

// The [[mountpoint]] tables as the file writes them, each field the
// operator set and nothing else; empty without tables.
std::string mountpointTablesText(const std::vector<MountpointSettings>& mountpoints);

}  // namespace corvanel
