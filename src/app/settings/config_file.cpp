#include "app/settings/config_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "app/settings/tables/account_tables.h"
#include "app/settings/config_toml.h"
#include "app/settings/tables/mountpoint_tables.h"
#include "app/settings/tables/nearest_name.h"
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
    if (array->empty())
      return setting.mayBeEmpty ? std::nullopt : std::optional<std::string>("needs a value");
    if (!setting.repeatable && array->size() > 1) return std::string("takes one value");
    for (const toml::node& item : *array)
      if (std::optional<std::string> problem = one(item)) return problem;
    return std::nullopt;
  }
  return one(node);
}

// The file's lines, counted from 1 as the parser counts them.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The bare key a "key = value" line sets, or a table header's whole text;
// empty for any other line. Only what an operator types is read: a key in
// quotes is left to the parser's one message.
std::string_view keyOf(std::string_view line) {
  line = trimmed(line);
  if (!line.empty() && line.front() == '[') return line.substr(0, line.find(']') + 1);
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  const std::string_view key = trimmed(line.substr(0, equals));
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
      return {};
  return key;
}

// What the parser refused at a line, in the file's own terms where it is one
// of the slips an operator makes; the parser's words are not used, as they
// may quote the line and a secret with it.
std::string parseProblem(std::string_view text, std::size_t at) {
  const std::vector<std::string_view> lines = linesOf(text);
  if (at >= 1 && at <= lines.size()) {
    const std::string_view line = lines[at - 1];
    const std::string_view key = keyOf(line);
    if (!key.empty()) {
      // The same key earlier in the same table; "[[...]]" starts a new one.
      std::size_t tableStart = 0;
      for (std::size_t i = 0; i + 1 < at; ++i)
        if (trimmed(lines[i]).substr(0, 2) == "[[") tableStart = i + 1;
      const bool header = key.front() == '[';
      for (std::size_t i = header ? 0 : tableStart; i + 1 < at; ++i) {
        if (keyOf(lines[i]) != key) continue;
        return std::string(key) + " is set already on line " + std::to_string(i + 1);
      }
    }
    std::string_view value = trimmed(line);
    if (std::size_t comment = value.find('#'); comment != std::string_view::npos &&
                                              value.find_first_of("'\"") > comment)
      value = trimmed(value.substr(0, comment));
    if (!value.empty() && value.back() == ',')
      return "a comma after the value (TOML ends a value at the line's end)";
    if (value.find(",}") != std::string_view::npos ||
        value.find(", }") != std::string_view::npos)
      return "a comma before '}' (TOML allows none there)";
  }
  return "not a TOML line (text needs quotes: log = 'operator')";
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

  const std::string content = text.str();
  toml::parse_result parsed = toml::parse(content, path);
  if (!parsed) {
    const auto line = static_cast<std::size_t>(parsed.error().source().begin.line);
    read.problems.push_back({line, parseProblem(content, line)});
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
