/*
 * Turns the argument list into settings, or into text to print and an exit status. The defaults of
 * CasterSettings come first, then the config file's values, then the command line's, both stored
 * through take(), so the later source wins. Problems of both sources are gathered and reported
 * together, and checks between settings run only when there are none. The setting table drives the
 * options, the help, the printed config and the comparison of two settings; a setting's index in
 * it also ties together given values, file lines and CLI11 options, so these must keep one order.
 */
#include "app/settings/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <utility>

#include "app/settings/tables/account_tables.h"
#include "app/settings/config_file.h"
#include "app/settings/tables/nearest_name.h"
#include "app/settings/setting_table.h"
#include "protocol/version.h"

namespace corvanel {
namespace {

constexpr int kUsageStatus = 2;

constexpr const char* kDescription =
    "Relays NTRIP 1.0 and 2.0 sources to rovers: a source logs in on TCP "
    "port 1102,\nrovers on 1103.";

// Written by hand, unlike the option list, which is built from the table: a new table key or exit
// status has to be added here too.
constexpr const char* kFooter =
    "Every setting may also go in the file --config reads, as a line\n"
    "\"key = value\" with '_' for '-' (max_clients = 1, log = 'operator'); on\n"
    "the command line an option wins over the file. [[mountpoint]] tables in\n"
    "the file describe mountpoints (name, rovers, max_clients, identifier,\n"
    "format, format_details, navigation_systems, network, country, latitude,\n"
    "longitude, nmea, record); one with upstream relays another caster's\n"
    "(upstream, upstream_user, upstream_password_file, upstream_ca_file,\n"
    "upstream_ntrip, upstream_position, on_demand, upstream_quiet_seconds);\n"
    "one with from makes its stream from another mountpoint's (from, messages,\n"
    "keep, drop, interval, antenna_height, antenna, antenna_serial,\n"
    "antenna_setup, receiver, receiver_firmware, receiver_serial); one with\n"
    "nearest serves each rover the nearest live base of a pool (nearest,\n"
    "default, gga_wait_seconds, switch_km, return_seconds, max_km).\n"
    "[[account]] tables give an account of the clients file its mountpoints,\n"
    "max_connections, expires (a date) and disabled. --print-config writes such\n"
    "a file. corvanel hash-password [USER] reads a password (without echo at a\n"
    "terminal, else one line of standard input) and prints USER:HASH for the\n"
    "clients or sources file.\n"
    "\n"
    "Credentials come from the environment, never from the file; where one "
    "is\nmissing and the standard input is a terminal, the caster asks for "
    "it:\n"
    "  CORVANEL_SOURCE_PASSWORD  password the source sends in its SOURCE line\n"
    "  CORVANEL_CLIENT_USER      user name the rover logs in with\n"
    "  CORVANEL_CLIENT_PASSWORD  password the rover logs in with\n"
    "  CORVANEL_STATUS_PASSWORD  password of the status page (user admin),\n"
    "                            needed only when it listens off loopback\n"
    "With --clients-file, the two rover variables may both be left out; with\n"
    "--sources-file, or only relayed mountpoints, the source password is not used.\n"
    "\n"
    "It runs until stopped with Ctrl-C or SIGTERM (on Windows also "
    "Ctrl-Break or\nclosing its console window), then closes its "
    "connections and writes\n\"Corvanel stopped\". SIGHUP (systemctl reload) "
    "reads again the TLS\ncertificate and key, the clients file and the sources "
    "file with its\n[[mountpoint]] tables, where set (with none, it writes a line), "
    "and\ncarries on; a changed setting needs a restart.\n"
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
  // Read from a default-constructed CasterSettings, so the help follows a changed default by
  // itself.
  Values values = setting.values(CasterSettings());
  if (values.empty() || (values.size() == 1 && values.front().empty()))
    return "none";
  std::string shown;
  for (const std::string& value : values)
    shown += (shown.empty() ? "" : ", ") + value;
  return shown;
}

// The name at the start of a CLI11 message that counts values ("--bind: At
// least 1 required..."), which is all that is kept of it.
std::string namePrefix(const std::string& message) {
  // Without a colon, find gives npos and the whole message is kept.
  return message.substr(0, message.find(':'));
}

// Stores each setting given, reporting each that cannot be used by its
// index in the table and the reason.
void take(const std::vector<std::optional<Values>>& given, CasterSettings& settings,
          const std::function<void(std::size_t, const std::string&)>& report) {
  // The given list needs an entry for each setting of the table, as it is indexed without a check.
  const std::vector<Setting>& table = settingTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // A setting this source does not mention keeps what an earlier call stored, which is what lets
    // the command line lie over the file.
    if (!given[i]) continue;
    const Setting& setting = table[i];
    Values values = *given[i];
    // CLI11 hands an option given "" on the command line over as no value.
    if (!setting.repeatable && values.empty()) values.emplace_back();
    // The file reader refuses such lists itself, so this mostly meets an option repeated on the
    // command line, whose values are all kept.
    if (!setting.repeatable && values.size() > 1) {
      report(i, "takes one value");
      continue;
    }
    // A refused setting does not end the loop, so one run names each bad one.
    if (std::optional<std::string> problem = setting.take(values, settings))
      report(i, *problem);
  }
}

// Settings that are fine alone but not together.
void checkTogether(const CasterSettings& settings,
                   std::vector<std::string>& errors) {
  // There is no exemption for 0 here, unlike for the ports below.
  if (settings.sourcePort == settings.clientPort)
    errors.push_back("source_port and client_port must differ");
  if (settings.statusPort != 0 && (settings.statusPort == settings.sourcePort ||
                                   settings.statusPort == settings.clientPort))
    errors.push_back("status_port must differ from source_port and client_port");
  // Each port is paired with its key so the message names the one at fault: tls_source_port 1103
  // beside client_port 1103 reports tls_source_port.
  const std::pair<const char*, std::uint16_t> tlsPorts[] = {
      {"tls_source_port", settings.tlsSourcePort}, {"tls_client_port", settings.tlsClientPort}};
  for (const auto& [key, port] : tlsPorts) {
    if (port != 0 && (port == settings.sourcePort || port == settings.clientPort ||
                      port == settings.statusPort))
      errors.push_back(std::string(key) +
                       " must differ from source_port, client_port and status_port");
  }
  // The loop above compares each TLS port with the plain ones only. Testing one of the two for 0
  // is enough, as they are equal when it matters.
  if (settings.tlsSourcePort != 0 && settings.tlsSourcePort == settings.tlsClientPort)
    errors.push_back("tls_source_port and tls_client_port must differ");
}

}  // namespace

std::vector<std::string> settingKeys() {
  std::vector<std::string> keys;
  for (const Setting& setting : settingTable()) keys.push_back(setting.key);
  return keys;
}

// Writes each setting of the table, defaults included, in the form readConfigFile takes: text
// quoted, numbers and booleans bare, since the reader refuses a value of the wrong type.
std::string configText(const CasterSettings& settings) {
  std::string text = "# Corvanel settings, as corvanel --print-config writes them\n";
  for (const Setting& setting : settingTable()) {
    Values values = setting.values(settings);
    std::string value;
    for (const std::string& one : values) {
      // A quoted text is never empty, even for an empty value (''), so an empty string here means
      // no value has been written yet.
      if (!value.empty()) value += ", ";
      value += setting.text ? tomlString(one) : one;
    }
    // An array even for a single value: one text a gives ['a'], none gives [].
    if (setting.repeatable) value = "[" + value + "]";
    text += setting.key + " = " + value + "\n";
  }
  // The tables must come last: in TOML a key below a table header belongs to that table, so a
  // setting written after them would be read as a mountpoint's or account's field.
  return text + mountpointTablesText(settings.mountpoints) +
         accountTablesText(settings.accounts);
}

// Compares the values as the table renders them and returns keys in table order. Mountpoints and
// accounts are not compared here, as they are kept outside the table.
std::vector<std::string> changedSettingKeys(const CasterSettings& before,
                                            const CasterSettings& after) {
  std::vector<std::string> changed;
  for (const Setting& setting : settingTable())
    if (setting.values(before) != setting.values(after)) changed.push_back(setting.key);
  return changed;
}

// Takes the arguments without the program name, which would count as an unexpected argument. The
// exit status is set only where the program is to end: help, version, printed config or an error.
// Otherwise the caller goes on with the settings.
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
  std::vector<std::string> configPaths;
  // Collected in a list so that a second --config can be seen and refused below. Each --config
  // takes one value, so in "--config a b" the b is left over as an extra argument.
  app.add_option("--config", configPaths,
                 "Read settings from FILE, a file as --print-config writes")
      ->option_text("FILE")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  bool printConfig = false;
  app.add_flag("--print-config", printConfig,
               "Write the settings in effect as such a file and exit")
      ->disable_flag_override();
  // The option at index i belongs to the setting at index i of the table; app owns the pointers.
  std::vector<CLI::Option*> options;
  for (const Setting& setting : table) {
    std::string help = setting.help + " (default: " + shownDefault(setting) + ")";
    // No variable is bound: the raw strings are fetched after parsing, so take() checks them just
    // as it checks the file's.
    options.push_back(app.add_option(optionName(setting.key))
                          ->description(help)
                          ->option_text(setting.placeholder)
                          ->allow_extra_args(false)
                          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll));
  }

  // CLI11 takes a vector of arguments from its back, so "--config f" has to be passed as "f",
  // "--config".
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  // Help and version arrive as exceptions too. They and ArgumentMismatch derive from ParseError,
  // so its handler must stay last or it would catch them all.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    result.output = app.help();
    result.exitStatus = 0;
    return result;
  } catch (const CLI::CallForVersion& version) {
    result.output = std::string(version.what()) + "\n";
    result.exitStatus = 0;
    return result;
  } catch (const CLI::ArgumentMismatch& error) {
    result.errors = "corvanel: " + namePrefix(error.what()) + ": needs a value\n";
    result.exitStatus = kUsageStatus;
    return result;
  } catch (const CLI::ParseError&) {
    result.errors = "corvanel: bad arguments (try --help)\n";
    result.exitStatus = kUsageStatus;
    return result;
  }

  // From here on problems are collected instead of returned at the first one.
  std::vector<std::string> errors;
  std::vector<std::string> optionNames = {"--config", "--print-config", "--help",
                                          "--version"};
  for (const Setting& setting : table) optionNames.push_back(optionName(setting.key));
  // The extras keep the order they were typed in, which the loop needs to pair an unknown option
  // with the value after it.
  const std::vector<std::string> extras = app.remaining();
  for (std::size_t i = 0; i < extras.size(); ++i) {
    const std::string& extra = extras[i];
    // A lone "-" is too short to be an option and counts as an unexpected argument.
    if (extra.size() > 1 && extra[0] == '-') {
      // Cut at '=' so that the value stays out of the message.
      std::string name = extra.substr(0, extra.find('='));
      std::optional<std::string> meant = nearestName(name, optionNames);
      errors.push_back("unknown option " + name +
                       (meant ? " (did you mean " + *meant + "?)" : " (try --help)"));
      // The value it was given is part of the same slip, not a second one.
      bool nextIsValue = i + 1 < extras.size() && !extras[i + 1].empty() &&
                         extras[i + 1][0] != '-';
      // Equal sizes mean there was no '=', so the next word was probably the value: "--max-clinets
      // 5" gives one error. After "--max-clinets=5" the next word is judged by itself.
      if (name.size() == extra.size() && nextIsValue) ++i;
    } else {
      errors.push_back("unexpected argument (try --help)");
    }
  }

  if (configPaths.size() > 1) {
    errors.push_back("--config: given twice (one config file is read)");
  } else if (!configPaths.empty()) {
    const std::string& configPath = configPaths.front();
    result.configPath = configPath;
    // Even when the file cannot be read or parsed, the values and lines come back sized to the
    // table, so take() can index them.
    ConfigFileRead fromFile = readConfigFile(configPath);
    std::vector<FileProblem>& problems = fromFile.problems;
    // Runs before the sort, so that values refused here are listed by line among the problems the
    // reader found.
    take(fromFile.values, result.settings,
         [&](std::size_t index, const std::string& reason) {
           problems.push_back({fromFile.lines[index], table[index].key + ": " + reason});
         });
    // The operator reads the file top down.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const FileProblem& a, const FileProblem& b) {
                       return a.line < b.line;
                     });
    for (const FileProblem& problem : problems)
      errors.push_back(describeFileProblem(configPath, problem));
    result.settings.mountpoints = std::move(fromFile.mountpoints);
    result.settings.accounts = std::move(fromFile.accounts);
    result.settings.configFile = configPath;
  }
  std::vector<std::optional<Values>> fromCommandLine(table.size());
  // An option not given stays without a value, which take() skips; one given an empty value still
  // counts as given.
  for (std::size_t i = 0; i < table.size(); ++i)
    if (options[i]->count() > 0) fromCommandLine[i] = options[i]->results();
  // Must follow the file's take() to win over it. A bad value in the file remains an error even
  // where an option replaces it.
  take(fromCommandLine, result.settings,
       [&](std::size_t index, const std::string& reason) {
         errors.push_back(optionName(table[index].key) + ": " + reason);
       });
  // Checks the merged result, as a clash may lie between a file value and an option or default:
  // client_port = 1102 alone clashes with the default source port. After an error a refused
  // setting may not hold what was asked for, so the check would mislead.
  if (errors.empty()) checkTogether(result.settings, errors);

  // Errors come before --print-config, so a config is printed only from settings that passed the
  // checks.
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
