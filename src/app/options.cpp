/*
 * Turns the command line and the config file into CasterSettings, or into a text to print with an
 * exit status. The setting table drives both: each row becomes an option and a permitted file key,
 * and values are kept by the row's index until take stores them. File values are stored before
 * those of the command line, so an option overwrites the file. Problems are collected rather than
 * stopping at the first, and settings are compared with each other only when there were none. In
 * the other direction, configText writes settings as such a file.
 */
#include "app/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include "app/setting_table.h"
#include "protocol/version.h"

namespace corvanel {
namespace {

// The 2 in the footer's list of exit statuses; change both together.
constexpr int kUsageStatus = 2;

constexpr const char* kDescription =
    "Relays NTRIP 1.0 and 2.0 sources to rovers: a source logs in on TCP "
    "port 1102,\nrovers on 1103.";

// Printed by --help after the options, with line breaks set by hand.
constexpr const char* kFooter =
    "Every setting may also go in the file --config reads, as a line\n"
    "\"key = value\" with '_' for '-' (max_clients = 1); on the command line\n"
    "an option wins over the file. --print-config writes such a file.\n"
    "\n"
    "Credentials come from the environment, never from the file; where one "
    "is\nmissing and the standard input is a terminal, the caster asks for "
    "it:\n"
    "  CORVANEL_SOURCE_PASSWORD  password the source sends in its SOURCE line\n"
    "  CORVANEL_CLIENT_USER      user name the rover logs in with\n"
    "  CORVANEL_CLIENT_PASSWORD  password the rover logs in with\n"
    "  CORVANEL_STATUS_PASSWORD  password of the status page (user admin),\n"
    "                            needed only when it listens off loopback\n"
    "With --clients-file, the two rover variables may both be left out.\n"
    "\n"
    "It runs until stopped with Ctrl-C or SIGTERM (on Windows also "
    "Ctrl-Break or\nclosing its console window), then closes its "
    "connections and writes\n\"Corvanel stopped\". SIGHUP (systemctl reload) "
    "reads the\nclients file again (or, without one, writes a line) and carries on.\n"
    "\n"
    "Exit status:\n"
    "  0    stopped as above; --help, --version or --print-config\n"
    "  2    a bad option, config file or setting, or a credential missing or\n"
    "       unusable; nothing was started\n"
    "  255  the socket layer, a listening socket or a port could not be set "
    "up (-1)\n"
    "Ended by a signal it does not catch (SIGKILL, or a second SIGINT or "
    "SIGTERM\nwhile it stops), the shell shows 128 + the signal's number.";

using Values = std::vector<std::string>;

// What --help says a setting is when nothing is set.
std::string shownDefault(const Setting& setting) {
  // Asks a freshly made CasterSettings, so the help follows the defaults in the code. Several
  // values are joined as "a, b"; no value, or a single empty one, shows as "none".
  Values values = setting.values(CasterSettings());
  if (values.empty() || (values.size() == 1 && values.front().empty()))
    return "none";
  std::string shown;
  for (const std::string& value : values)
    shown += (shown.empty() ? "" : ", ") + value;
  return shown;
}

// A config file whose keys are checked against the table as it is read:
// every unknown key is named, also one under a [section], which CLI11
// would skip without a word.
class CheckedConfig : public CLI::ConfigTOML {
 public:
  // Lets CLI11 parse the file, then sorts the items three ways: known keys with values go back to
  // CLI11, the others are noted by name for readConfigFile to report.
  std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
    std::vector<CLI::ConfigItem> read = CLI::ConfigTOML::from_config(input);
    const std::vector<Setting>& table = settingTable();
    std::vector<CLI::ConfigItem> known;
    for (CLI::ConfigItem& item : read) {
      // Section markers, which CLI11 adds around a [section]'s keys.
      if (item.name == "++" || item.name == "--") continue;
      // Settings have no sections, so a key under one is unknown even if its own name is in the
      // table.
      bool inTable = item.parents.empty() &&
                     std::any_of(table.begin(), table.end(), [&](const Setting& s) {
                       return s.key == item.name;
                     });
      if (inTable && item.inputs.empty()) {
        empty.push_back(item.name);
      } else if (inTable) {
        known.push_back(std::move(item));
      } else {
        // The full name includes the section: port under [net] is reported as net.port.
        unknown.push_back(item.fullname());
      }
    }
    return known;
  }
  // Mutable because CLI11 declares from_config const, and these lists are a second result of it.
  mutable std::vector<std::string> unknown;
  // Known keys given no value ("bind = []"), which CLI11 would drop.
  mutable std::vector<std::string> empty;
};

// The name at the start of a CLI11 message that counts values ("--bind: At
// least 1 required..."), which is all that is kept of it.
std::string namePrefix(const std::string& message) {
  // "--bind: At least 1 required" becomes "--bind". A message without a colon is kept whole.
  return message.substr(0, message.find(':'));
}

// What was given, before it is checked against the settings' own rules. values has one place for
// each row of the table, in its order, and an empty optional means not given, unlike a given list
// without values.
struct Given {
  // For each setting of the table, the values given, if it was given.
  std::vector<std::optional<Values>> values;
  std::vector<std::string> errors;
};

// Reads the file through a small CLI::App of its own, whose options are the table's keys. A file
// that cannot be opened or parsed gives one error and no values; unknown and empty keys are
// reported beside the values that were read.
Given readConfigFile(const std::string& path) {
  const std::vector<Setting>& table = settingTable();
  Given given;
  given.values.resize(table.size());
  std::error_code ignored;
  std::ifstream probe(path);
  // On POSIX a directory can be opened as a stream, so it is asked about separately. The error
  // code overload keeps the question from throwing.
  if (!probe || std::filesystem::is_directory(path, ignored)) {
    given.errors.push_back(path + ": cannot be read");
    return given;
  }
  CLI::App app;
  // Called without a name it removes CLI11's built-in help option, which has no place in a file.
  app.set_help_flag();
  // Shared with the app, so that the unknown and empty lists can still be read after the parse.
  auto format = std::make_shared<CheckedConfig>();
  app.config_formatter(format);
  // The last argument makes the file required, so one that is missing raises FileError instead of
  // being passed over.
  app.set_config("--config", "", "", true);
  std::vector<CLI::Option*> options;
  // Options are added in the table's order, so options[i] belongs to table[i] below. TakeAll keeps
  // repeated values, leaving it to take to decide whether a setting may have several.
  for (const Setting& setting : table)
    options.push_back(app.add_option("--" + setting.key)
                          ->allow_extra_args(false)
                          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll));
  // The file's path is passed as if typed on a command line, program name first, which is how
  // CLI11 comes to load it.
  const char* arguments[] = {"corvanel", "--config", path.c_str()};
  try {
    app.parse(3, arguments);
  } catch (const CLI::FileError&) {
    // FileError and ArgumentMismatch derive from ParseError, so they must be caught before it.
    given.errors.push_back(path + ": cannot be read");
    return given;
  } catch (const CLI::ArgumentMismatch& error) {
    // Cuts the two dashes off: "--bind" is reported as "bind", the way the key stands in the file.
    given.errors.push_back(path + ": " + namePrefix(error.what()).substr(2) +
                           ": needs a value");
    return given;
  } catch (const CLI::ParseError&) {
    given.errors.push_back(path + ": is not a config file of key = value lines");
    return given;
  }
  // Filled by from_config during the parse above; each key gets a line of its own.
  for (const std::string& key : format->unknown)
    given.errors.push_back(path + ": unknown key " + key);
  for (const std::string& key : format->empty)
    given.errors.push_back(path + ": " + key + ": needs a value");
  // Keys missing from the file keep an empty optional, which take leaves alone.
  for (std::size_t i = 0; i < table.size(); ++i)
    if (options[i]->count() > 0) given.values[i] = options[i]->results();
  return given;
}

// Stores each setting given, adding a line per setting that cannot be used.
// where names the setting as the operator wrote it.
void take(const std::vector<std::optional<Values>>& given,
          const std::function<std::string(const Setting&)>& where,
          CasterSettings& settings, std::vector<std::string>& errors) {
  const std::vector<Setting>& table = settingTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Not given: the setting keeps its default, or what an earlier call stored. This lets the
    // command line be laid over the file.
    if (!given[i]) continue;
    const Setting& setting = table[i];
    // A copy, as the next step may add to it.
    Values values = *given[i];
    // CLI11 hands an option given "" on the command line over as no value.
    if (!setting.repeatable && values.empty()) values.emplace_back();
    // A single-value setting given twice has two values here. It is refused before its own take
    // sees them, so neither is stored.
    if (!setting.repeatable && values.size() > 1) {
      errors.push_back(where(setting) + ": takes one value");
      continue;
    }
    // The setting parses and stores its values itself and returns text only if it cannot use them.
    // The loop goes on, so one run shows the problems of all settings given.
    if (std::optional<std::string> problem = setting.take(values, settings))
      errors.push_back(where(setting) + ": " + *problem);
  }
}

// Settings that are fine alone but not together.
void checkTogether(const CasterSettings& settings,
                   std::vector<std::string>& errors) {
  // Runs after file and command line are merged, so a clash between a port from one and a port
  // from the other is found too. The messages use the file's spelling of the keys.
  if (settings.sourcePort == settings.clientPort)
    errors.push_back("source_port and client_port must differ");
  // Port 0 takes no part in the comparison for the status and TLS ports, so several of them may be
  // 0 at once.
  if (settings.statusPort != 0 && (settings.statusPort == settings.sourcePort ||
                                   settings.statusPort == settings.clientPort))
    errors.push_back("status_port must differ from source_port and client_port");
  const std::pair<const char*, std::uint16_t> tlsPorts[] = {
      {"tls_source_port", settings.tlsSourcePort}, {"tls_client_port", settings.tlsClientPort}};
  for (const auto& [key, port] : tlsPorts) {
    // With source_port and tls_source_port both 1102, this adds one line, for tls_source_port.
    if (port != 0 && (port == settings.sourcePort || port == settings.clientPort ||
                      port == settings.statusPort))
      errors.push_back(std::string(key) +
                       " must differ from source_port, client_port and status_port");
  }
  // The loop does not compare the two TLS ports with each other. Testing one for 0 is enough,
  // since equal ports are either both 0 or neither.
  if (settings.tlsSourcePort != 0 && settings.tlsSourcePort == settings.tlsClientPort)
    errors.push_back("tls_source_port and tls_client_port must differ");
}

// Quotes a text setting for the config file: C:\certs becomes 'C:\certs'. A literal string cannot
// hold a single quote, so a value with one goes into double quotes.
std::string textValue(const std::string& value) {
  // TOML's literal string takes backslashes (Windows paths) as they are.
  if (value.find('\'') == std::string::npos) return "'" + value + "'";
  return "\"" + value + "\"";
}

}  // namespace

// The keys as the file spells them, in the table's order.
std::vector<std::string> settingKeys() {
  std::vector<std::string> keys;
  for (const Setting& setting : settingTable()) keys.push_back(setting.key);
  return keys;
}

// One "key = value" line for each row of the table, in its order and whether or not the value is
// the default.
std::string configText(const CasterSettings& settings) {
  std::string text = "# Corvanel settings, as corvanel --print-config writes them\n";
  for (const Setting& setting : settingTable()) {
    Values values = setting.values(settings);
    std::string value;
    for (const std::string& one : values) {
      if (!value.empty()) value += ", ";
      // Numbers and other values that are not text stay bare.
      value += setting.text ? textValue(one) : one;
    }
    // A repeatable setting is a list even with a single value: a and b give ['a', 'b'], a alone
    // gives ['a'].
    if (setting.repeatable) value = "[" + value + "]";
    text += setting.key + " = " + value + "\n";
  }
  return text;
}

// Leaves exitStatus unset when the caster should run with result.settings. Otherwise it is set,
// and output or errors holds what the caller should print; nothing is printed here.
CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  const std::vector<Setting>& table = settingTable();
  CommandLine result;
  CLI::App app(kDescription, "corvanel");
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.set_version_flag("-V,--version", std::string("corvanel ") + kVersion,
                       "Print the version and exit");
  app.footer(kFooter);
  app.get_formatter()->column_width(34);
  // Unknown arguments are collected and reported here, without echoing
  // what could be a mistyped secret.
  app.allow_extras();
  std::string configPath;
  app.add_option("--config", configPath,
                 "Read settings from FILE, a file as --print-config writes")
      ->option_text("FILE");
  bool printConfig = false;
  // Without this, CLI11 would accept --print-config=false and the like.
  app.add_flag("--print-config", printConfig,
               "Write the settings in effect as such a file and exit")
      ->disable_flag_override();
  // In the table's order, as in readConfigFile, so the same index finds the option, its setting
  // and its values.
  std::vector<CLI::Option*> options;
  for (const Setting& setting : table) {
    // The default in the help comes from the code, not from a config file named beside --help.
    std::string help = setting.help + " (default: " + shownDefault(setting) + ")";
    options.push_back(app.add_option(optionName(setting.key))
                          ->description(help)
                          ->option_text(setting.placeholder)
                          ->allow_extra_args(false)
                          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll));
  }

  // CLI11 takes a vector of arguments from its back, so the first argument has to stand last.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    result.output = app.help();
    result.exitStatus = 0;
    return result;
  } catch (const CLI::CallForVersion& version) {
    // The exception's text is the version line set above.
    result.output = std::string(version.what()) + "\n";
    result.exitStatus = 0;
    return result;
  } catch (const CLI::ArgumentMismatch& error) {
    // Only the option's name is kept from CLI11's message.
    result.errors = "corvanel: " + namePrefix(error.what()) + ": needs a value\n";
    result.exitStatus = kUsageStatus;
    return result;
  } catch (const CLI::ParseError&) {
    result.errors = "corvanel: bad arguments (try --help)\n";
    result.exitStatus = kUsageStatus;
    return result;
  }

  std::vector<std::string> errors;
  for (const std::string& extra : app.remaining()) {
    // --pasword=abc is reported as "unknown option --pasword", without the value. A word with no
    // dash, or a dash alone, is not repeated at all, since it could be the secret itself.
    if (extra.size() > 1 && extra[0] == '-') {
      errors.push_back("unknown option " + extra.substr(0, extra.find('=')) +
                       " (try --help)");
    } else {
      errors.push_back("unexpected argument (try --help)");
    }
  }

  // Errors from the file join those of the command line, so the operator sees both in one run. The
  // values that could be read are still taken, which finds further problems in them.
  if (!configPath.empty()) {
    Given fromFile = readConfigFile(configPath);
    errors.insert(errors.end(), fromFile.errors.begin(), fromFile.errors.end());
    take(fromFile.values,
         [&](const Setting& setting) { return configPath + ": " + setting.key; },
         result.settings, errors);
  }
  std::vector<std::optional<Values>> fromCommandLine(table.size());
  for (std::size_t i = 0; i < table.size(); ++i)
    if (options[i]->count() > 0) fromCommandLine[i] = options[i]->results();
  // Must follow the file's values, as the later call overwrites the earlier one.
  take(fromCommandLine,
       [](const Setting& setting) { return optionName(setting.key); },
       result.settings, errors);
  // After an error a refused setting still holds its older value, and comparing that could report
  // a clash the operator never wrote.
  if (errors.empty()) checkTogether(result.settings, errors);

  // Errors win over --print-config: settings with a problem are not written out as a file.
  if (!errors.empty()) {
    for (const std::string& error : errors)
      result.errors += "corvanel: " + error + "\n";
    result.exitStatus = kUsageStatus;
  } else if (printConfig) {
    result.output = configText(result.settings);
    result.exitStatus = 0;
  }
  return result;
}

}  // namespace corvanel
