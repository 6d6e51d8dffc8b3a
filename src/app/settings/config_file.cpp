#include "app/settings/config_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/settings/account_tables.h"
#include "app/settings/config_toml.h"
#include "app/settings/mountpoint_tables.h"
#include "app/settings/nearest_name.h"
#include "app/settings/setting_table.h"

namespace corvanel {
namespace {

// "unknown key max_clinets (did you mean max_clients?)"
std::string unknownKey(const std::string& name, const std::vector<std::string>& known) {
  std::string text = "unknown key " + name;
  if (std::optional<std::string> meant = nearestName(name, known))
    text += " (did you mean " + *meant + "?)";
  return text;
}

// Every key under a table nobody asked for, by its dotted name, so "[caster]"
// above good keys does not hide them.
void nameUnknown(const std::string& name, const toml::node& node,
                 const std::vector<std::string>& known,
                 std::vector<FileProblem>& problems) {
  if (const toml::table* table = node.as_table(); table && !table->empty()) {
    for (auto&& [key, inner] : *table)
      nameUnknown(name + "." + std::string(key.str()), inner, known, problems);
    return;
  }
  problems.push_back({lineOf(node), unknownKey(name, known)});
}

// A setting's values as the table takes them: text for text settings,
// true or false for booleans, whole numbers as digits; anything else is
// named as the wrong type.
std::optional<std::string> settingValues(const Setting& setting, const toml::node& node,
                                         std::vector<std::string>& values) {
  auto one = [&setting, &values](const toml::node& item) -> std::optional<std::string> {
    if (setting.text) {
      if (!item.is_string()) return std::string("must be text in quotes");
      values.push_back(*item.value<std::string>());
    } else if (setting.boolean) {
      if (!item.is_boolean()) return std::string("must be true or false");
      values.push_back(*item.value<bool>() ? "true" : "false");
    } else {
      if (!item.is_integer()) return std::string("must be a whole number");
      values.push_back(std::to_string(*item.value<std::int64_t>()));
    }
    return std::nullopt;
  };
  if (const toml::array* array = node.as_array()) {
    if (array->empty()) return std::string("needs a value");
    if (!setting.repeatable && array->size() > 1) return std::string("takes one value");
    for (const toml::node& item : *array)
      if (std::optional<std::string> problem = one(item)) return problem;
    return std::nullopt;
  }
  return one(node);
}

}  // namespace

ConfigFileRead readConfigFile(const std::string& path) {
  const std::vector<Setting>& table = settingTable();
  ConfigFileRead read;
  read.values.resize(table.size());
  read.lines.resize(table.size());

  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    read.problems.push_back({0, "cannot be read: it is a folder"});
    return read;
  }
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::string why = errno != 0 ? std::strerror(errno) : "cannot be opened";
    read.problems.push_back({0, "cannot be read: " + why});
    return read;
  }
  std::ostringstream text;
  text << file.rdbuf();

  toml::parse_result parsed = toml::parse(text.str(), path);
  if (!parsed) {
    // The parser's own words may quote the line, which may hold a secret.
    read.problems.push_back({static_cast<std::size_t>(parsed.error().source().begin.line),
                             "not a TOML line (text needs quotes: log = 'operator')"});
    return read;
  }

  std::vector<std::string> known;
  for (const Setting& setting : table) known.push_back(setting.key);
  known.push_back(std::string(kMountpointTableKey));
  known.push_back(std::string(kAccountTableKey));

  for (auto&& [key, node] : parsed.table()) {
    std::string name(key.str());
    if (name == kMountpointTableKey) {
      readMountpointTables(node, read.mountpoints, read.problems);
      continue;
    }
    if (name == kAccountTableKey) {
      readAccountTables(node, read.accounts, read.problems);
      continue;
    }
    std::size_t index = 0;
    while (index < table.size() && table[index].key != name) ++index;
    if (index == table.size()) {
      nameUnknown(name, node, known, read.problems);
      continue;
    }
    std::vector<std::string> values;
    if (std::optional<std::string> problem = settingValues(table[index], node, values)) {
      read.problems.push_back({lineOf(node), name + ": " + *problem});
      continue;
    }
    read.values[index] = std::move(values);
    read.lines[index] = lineOf(node);
  }
  return read;
}

}  // namespace corvanel

namespace corvanel {

std::string describeFileProblem(const std::string& path, const FileProblem& problem) {
  if (problem.line == 0) return path + ": " + problem.reason;
  return path + ", line " + std::to_string(problem.line) + ": " + problem.reason;
}

std::string tomlString(std::string_view text) {
  bool literal = text.find('\'') == std::string_view::npos;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) literal = false;
  }
  if (literal) return "'" + std::string(text) + "'";
  std::string basic = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      basic += '\\';
      basic += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      basic += escape;
    } else {
      basic += c;
    }
  }
  return basic + "\"";
}

}  // namespace corvanel
