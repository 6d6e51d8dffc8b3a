#include "app/settings/options.h"

#include <gtest/gtest.h>

#include <array>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/settings/address_syntax.h"

namespace corvanel {
namespace {

// A config file with the given text, removed when the test ends. Each test
// runs in a process of its own, several at once, so a name of its own
// comes from a random number, not a count that starts afresh in each.
class ConfigFile {
 public:
  explicit ConfigFile(const std::string& text) {
    static std::random_device random;
    static int serial = 0;
    path_ = ::testing::TempDir() + "corvanel_options_" + std::to_string(random()) +
            "_" + std::to_string(++serial) + ".toml";
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~ConfigFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(CommandLine, NoArgumentsRunWithTheDefaults) {
  CommandLine parsed = parseCommandLine({});
  EXPECT_EQ(parsed.exitStatus, std::nullopt);
  EXPECT_EQ(parsed.errors, "");
  EXPECT_EQ(parsed.output, "");
  EXPECT_EQ(configText(parsed.settings), configText(CasterSettings()));
}

TEST(CommandLine, GoodOptionsReachTheSettings) {
  CommandLine parsed = parseCommandLine(
      {"--source-port", "2101", "--client-port=2102", "--bind", "::",
       "--bind", "192.0.2.7", "--max-clients", "25", "--clients-file",
       "/etc/corvanel/rovers", "--login-timeout-seconds", "10",
       "--source-quiet-seconds", "3", "--rover-unacked-seconds", "60",
       "--send-timeout-seconds", "45", "--rover-queue-bytes", "2048",
       "--source-backlog-bytes", "0", "--max-logins-per-side", "32",
       "--max-logins-per-address", "2", "--failed-tests-per-second", "1000",
       "--failed-tests-per-address-per-second", "1", "--status-port", "8080",
       "--status-bind", "::1", "--log", "operator", "--tls-source-port", "2111",
       "--tls-client-port", "2112", "--tls-certificate", "/etc/corvanel/cert.pem",
       "--tls-key", "/etc/corvanel/key.pem", "--status-tls", "true"});
  ASSERT_EQ(parsed.exitStatus, std::nullopt) << parsed.errors;
  const CasterSettings& s = parsed.settings;
  EXPECT_EQ(s.sourcePort, 2101);
  EXPECT_EQ(s.clientPort, 2102);
  EXPECT_EQ(s.bindAddresses, (std::vector<std::string>{"::", "192.0.2.7"}));
  EXPECT_EQ(s.maxClients, 25u);
  EXPECT_EQ(s.clientsFile, "/etc/corvanel/rovers");
  EXPECT_EQ(s.loginTimeoutSeconds, 10);
  EXPECT_EQ(s.sourceQuietSeconds, 3);
  EXPECT_EQ(s.roverUnackedSeconds, 60);
  EXPECT_EQ(s.sendTimeoutSeconds, 45);
  EXPECT_EQ(s.roverQueueBytes, 2048u);
  EXPECT_EQ(s.sourceBacklogBytes, 0u);
  EXPECT_EQ(s.maxLoginsPerSide, 32u);
  EXPECT_EQ(s.maxLoginsPerAddress, 2u);
  EXPECT_EQ(s.failedTestsPerSecond, 1000);
  EXPECT_EQ(s.failedTestsPerAddressPerSecond, 1);
  EXPECT_EQ(s.statusPort, 8080);
  EXPECT_EQ(s.statusBind, "::1");
  EXPECT_EQ(s.logStyle, CasterSettings::LogStyle::operatorLog);
  EXPECT_EQ(s.tlsSourcePort, 2111);
  EXPECT_EQ(s.tlsClientPort, 2112);
  EXPECT_EQ(s.tlsCertificate, "/etc/corvanel/cert.pem");
  EXPECT_EQ(s.tlsKey, "/etc/corvanel/key.pem");
  EXPECT_TRUE(s.statusTls);
}

// Each bad command line: exit status 2, nothing but the lines expected on
// standard error, and never the value that was given (it could be a
// mistyped secret).
TEST(CommandLine, BadOptionsAreNamedWithoutTheirValues) {
  struct Case {
    std::vector<std::string> arguments;
    std::string errors;
  };
  const Case cases[] = {
      {{"--port=s3cret"}, "corvanel: unknown option --port (try --help)\n"},
      // A slip is named once, with what was meant; its value is no second
      // mistake.
      {{"--max-client", "4"},
       "corvanel: unknown option --max-client (did you mean --max-clients?)\n"},
      {{"--max-client=4"},
       "corvanel: unknown option --max-client (did you mean --max-clients?)\n"},
      {{"--config", "a.conf", "--config", "b.conf"},
       "corvanel: --config: given twice (one config file is read)\n"},
      {{"--bind", "localhost"},
       "corvanel: --bind: must be IPv4 or IPv6 addresses such as 0.0.0.0 or ::\n"},
      {{"--bind", "::", "--bind", "0.0.0.0", "--bind", "::"},
       "corvanel: --bind: names the same address twice\n"},
      {{"s3cret"}, "corvanel: unexpected argument (try --help)\n"},
      {{"--max-clients", "5", "s3cret"},
       "corvanel: unexpected argument (try --help)\n"},
      {{"--source-port", "0"},
       "corvanel: --source-port: must be a whole number from 1 to 65535\n"},
      {{"--client-port", "65536"},
       "corvanel: --client-port: must be a whole number from 1 to 65535\n"},
      {{"--max-clients", "-1"},
       "corvanel: --max-clients: must be a whole number from 1 to 10000\n"},
      {{"--login-timeout-seconds", "s3cret"},
       "corvanel: --login-timeout-seconds: must be a whole number from 1 to 3600\n"},
      {{"--rover-queue-bytes", "2047"},
       "corvanel: --rover-queue-bytes: must be a whole number from 2048 to 67108864\n"},
      {{"--failed-tests-per-second", " 10"},
       "corvanel: --failed-tests-per-second: must be a whole number from 1 to 1000\n"},
      {{"--status-port", "1.5"},
       "corvanel: --status-port: must be a whole number from 0 to 65535\n"},
      {{"--bind", "s3cret"},
       "corvanel: --bind: must be IPv4 or IPv6 addresses such as 0.0.0.0 or ::\n"},
      {{"--status-bind", "localhost"},
       "corvanel: --status-bind: must be an IPv4 or IPv6 address such as 127.0.0.1 or ::1\n"},
      {{"--log", "syslog"}, "corvanel: --log: must be console or operator\n"},
      {{"--clients-file", "a\tb"},
       "corvanel: --clients-file: must not contain a control character\n"},
      {{"--clients-file", "rovers#1"},
       "corvanel: --clients-file: must not contain '#'\n"},
      {{"--clients-file", "it's \"x\""},
       "corvanel: --clients-file: must not contain both ' and \"\n"},
      {{"--max-clients", "2", "--max-clients", "3"},
       "corvanel: --max-clients: takes one value\n"},
      {{"--max-clients"}, "corvanel: --max-clients: needs a value\n"},
      {{"--config"}, "corvanel: --config: needs a value\n"},
      {{"--client-port", "1102"},
       "corvanel: source_port and client_port must differ\n"},
      {{"--status-port", "1103"},
       "corvanel: status_port must differ from source_port and client_port\n"},
      {{"--tls-client-port", "1103"},
       "corvanel: tls_client_port must differ from source_port, client_port and "
       "status_port\n"},
      {{"--tls-source-port", "2102", "--tls-client-port", "2102"},
       "corvanel: tls_source_port and tls_client_port must differ\n"},
      {{"--status-tls", "yes"}, "corvanel: --status-tls: must be true or false\n"},
      {{"--log", "x", "--bogus", "--max-clients", "0"},
       "corvanel: unknown option --bogus (try --help)\n"
       "corvanel: --max-clients: must be a whole number from 1 to 10000\n"
       "corvanel: --log: must be console or operator\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errors);
    CommandLine parsed = parseCommandLine(c.arguments);
    EXPECT_EQ(parsed.exitStatus, 2);
    EXPECT_EQ(parsed.errors, c.errors);
    EXPECT_EQ(parsed.output, "");
    EXPECT_EQ(parsed.errors.find("s3cret"), std::string::npos);
  }
}

TEST(CommandLine, HelpListsEverySettingWithItsDefault) {
  for (const char* flag : {"-h", "--help"}) {
    CommandLine parsed = parseCommandLine({flag, "--bogus"});
    EXPECT_EQ(parsed.exitStatus, 0);
    EXPECT_EQ(parsed.errors, "");
    for (const char* expected :
         {"--source-port PORT", "(default: 1102)", "--bind ADDR",
          "(default: 0.0.0.0)", "--max-clients N", "--log STYLE",
          "(default: console)", "--config FILE", "--print-config", "-V,--version",
          "CORVANEL_CLIENT_PASSWORD", "CORVANEL_STATUS_PASSWORD", "SIGHUP",
          "255  the socket layer, a listening socket or a port"})
      EXPECT_NE(parsed.output.find(expected), std::string::npos) << expected;
  }
}

TEST(CommandLine, VersionPrintsTheVersion) {
  for (const char* flag : {"-V", "--version"}) {
    CommandLine parsed = parseCommandLine({flag});
    EXPECT_EQ(parsed.exitStatus, 0);
    EXPECT_EQ(parsed.output, "corvanel 0.1.1\n");
  }
}

TEST(ConfigFile, SettingsComeFromTheFileAndTheCommandLineWins) {
  ConfigFile file(
      "# comment\n"
      "source_port = 2101\n"
      "bind = [\"::\", '0.0.0.0']\n"
      "max_clients = 8\n"
      "clients_file = 'C:\\Corvanel\\rovers'\n"
      "log = \"operator\"\n");
  CommandLine parsed =
      parseCommandLine({"--config", file.path(), "--max-clients", "9"});
  ASSERT_EQ(parsed.exitStatus, std::nullopt) << parsed.errors;
  EXPECT_EQ(parsed.settings.sourcePort, 2101);
  EXPECT_EQ(parsed.settings.clientPort, 1103);
  EXPECT_EQ(parsed.settings.bindAddresses,
            (std::vector<std::string>{"::", "0.0.0.0"}));
  EXPECT_EQ(parsed.settings.maxClients, 9u);
  EXPECT_EQ(parsed.settings.clientsFile, "C:\\Corvanel\\rovers");
  EXPECT_EQ(parsed.settings.logStyle, CasterSettings::LogStyle::operatorLog);

  CommandLine rebound =
      parseCommandLine({"--config", file.path(), "--bind", "127.0.0.1"});
  EXPECT_EQ(rebound.settings.bindAddresses,
            std::vector<std::string>{"127.0.0.1"});
}

// Every problem of a file is named with its line and the key at fault,
// all at once, never with the value given (it could be a mistyped secret).
TEST(ConfigFile, BadFilesAreNamedWithTheLineAndTheKeyAtFault) {
  struct Case {
    std::string text;
    std::string errors;  // each line after "corvanel: PATH"
  };
  const Case cases[] = {
      {"max_clinets = 5\n",
       ", line 1: unknown key max_clinets (did you mean max_clients?)\n"},
      {"max-clients = 5\n",
       ", line 1: unknown key max-clients (did you mean max_clients?)\n"},
      {"source_password = 's3cret'\n", ", line 1: unknown key source_password\n"},
      {"[caster]\nmax_clients = 5\n", ", line 2: unknown key caster.max_clients\n"},
      {"max_clients = 0\n",
       ", line 1: max_clients: must be a whole number from 1 to 10000\n"},
      // Types are TOML's: a number in quotes or a bare word is refused.
      {"max_clients = 's3cret'\n", ", line 1: max_clients: must be a whole number\n"},
      {"status_port = \"1104\"\n", ", line 1: status_port: must be a whole number\n"},
      {"max_clients = 2.5\n", ", line 1: max_clients: must be a whole number\n"},
      {"log = operator\n",
       ", line 1: not a TOML line (text needs quotes: log = 'operator')\n"},
      {"log = 1\n", ", line 1: log: must be text in quotes\n"},
      {"max_clients = [1, 2]\n", ", line 1: max_clients: takes one value\n"},
      {"max_clients\n",
       ", line 1: not a TOML line (text needs quotes: log = 'operator')\n"},
      {"bind = []\n", ", line 1: bind: needs a value\n"},
      // The slips the parser would only call not TOML are named.
      {"status_port = 1104\nlog = 'operator'\nstatus_port = 1105\n",
       ", line 3: status_port is set already on line 1\n"},
      {"[[mountpoint]]\nname = 'A'\n[[mountpoint]]\nname = 'B'\nname = 'C'\n",
       ", line 5: name is set already on line 4\n"},
      {"max_clients = 40,\n",
       ", line 1: a comma after the value (TOML ends a value at the line's end)\n"},
      {"max_clients = 40, # forty\n",
       ", line 1: a comma after the value (TOML ends a value at the line's end)\n"},
      {"[[mountpoint]]\nname = 'A'\nupstream_position = { latitude = 1, }\n",
       ", line 3: a comma before '}' (TOML allows none there)\n"},
      {"bind = ['s3cret']\n",
       ", line 1: bind: must be IPv4 or IPv6 addresses such as 0.0.0.0 or ::\n"},
      {"bind = ['::', '::']\n", ", line 1: bind: names the same address twice\n"},
      {"log = 'journal'\n", ", line 1: log: must be console or operator\n"},
      {"max_clinets = 5\nlog = 'journal'\nbogus = 1\n",
       ", line 1: unknown key max_clinets (did you mean max_clients?)\n"
       "corvanel: PATH, line 2: log: must be console or operator\n"
       "corvanel: PATH, line 3: unknown key bogus\n"},
      // The mountpoint tables.
      {"mountpoint = 'yard'\n", ", line 1: mountpoint: must be [[mountpoint]] tables\n"},
      {"[[mountpoint]]\nrovers = ['a']\n", ", line 1: mountpoint: needs a name\n"},
      {"[[mountpoint]]\nname = 'no/slash'\n",
       ", line 2: mountpoint: name: must be 1 to 100 letters, digits, '.', '_' or '-'\n"},
      {"[[mountpoint]]\nname = '" + std::string(101, 'a') + "'\n",
       ", line 2: mountpoint: name: must be 1 to 100 letters, digits, '.', '_' or '-'\n"},
      {"[[mountpoint]]\nname = 'YARD'\n[[mountpoint]]\nname = 'YARD'\n",
       ", line 4: mountpoint YARD again (first on line 2)\n"},
      {"[[mountpoint]]\nname = 'YARD'\nmax_client = 3\n",
       ", line 3: mountpoint YARD: unknown key max_client (did you mean max_clients?)\n"},
      {"[[mountpoint]]\nname = 'YARD'\nmax_clients = 0\n",
       ", line 3: mountpoint YARD: max_clients: must be a whole number from 1 to 10000\n"},
      // A relayed mountpoint's keys.
      {"[[mountpoint]]\nname = 'NEAR'\nupstream = 'caster.example.org:2101/M'\n",
       ", line 3: mountpoint NEAR: upstream: must be http://HOST[:PORT]/MOUNT or "
       "https://HOST[:PORT]/MOUNT\n"},
      {"[[mountpoint]]\nname = 'NEAR'\nupstream = 'http://user:s3cret@host/M'\n",
       ", line 3: mountpoint NEAR: upstream: must not hold a user or password (use "
       "upstream_user and upstream_password_file)\n"},
      {"[[mountpoint]]\nname = 'NEAR'\nupstream = 'http://host/M'\nupstream_ntrip = 3\n",
       ", line 4: mountpoint NEAR: upstream_ntrip: must be a whole number from 1 to 2\n"},
      {"[[mountpoint]]\nname = 'NEAR'\nupstream = 'http://host/M'\n"
       "upstream_position = [52.5, 13.4]\n",
       ", line 4: mountpoint NEAR: upstream_position: must be [latitude, longitude, height]: "
       "degrees from -90 to 90, from -180 to 360, and metres from -1000 to 10000\n"},
      // A derived mountpoint's keys.
      {"[[mountpoint]]\nname = 'OLD'\nfrom = 'YARD'\nmessages = 'msm3'\n",
       ", line 4: mountpoint OLD: messages: must be \"msm4\" or \"legacy\"\n"},
      {"[[mountpoint]]\nname = 'OLD'\nfrom = 'YARD'\nkeep = [1004, 'x']\n",
       ", line 4: mountpoint OLD: keep: must name message types, 1 to 4095\n"},
      {"[[mountpoint]]\nname = 'OLD'\nfrom = 'YARD'\ninterval = { '1005' = 0 }\n",
       ", line 4: mountpoint OLD: interval: must give each type 1 to 3600 seconds\n"},
      {"[[mountpoint]]\nname = 'OLD'\nfrom = 'YARD'\ninterval = { 'x' = 5 }\n",
       ", line 4: mountpoint OLD: interval: must be a table of message types and seconds, "
       "e.g. { \"1005\" = 10 }\n"},
      {"[[mountpoint]]\nname = 'OLD'\nfrom = 'YARD'\nmessages = 'legacy'\n"
       "antenna_height = 7\n",
       ", line 5: mountpoint OLD: antenna_height: must be a number from 0 to 6.5535 "
       "(metres)\n"},
      {"[[mountpoint]]\nname = 'OLD'\nfrom = 'YARD'\nantenna_height = 1.5\n",
       ", line 4: mountpoint OLD: antenna_height: only the legacy messages (messages = "
       "\"legacy\") send a 1006\n"},
      {"[[mountpoint]]\nname = 'OLD'\nfrom = 'YARD'\nreceiver = 'RX'\n",
       ", line 4: mountpoint OLD: receiver: needs antenna beside it\n"},
      {"[[mountpoint]]\nname = 'OLD'\nfrom = 'YARD'\nantenna = 'A234567890123456789012345678901X'\n",
       ", line 4: mountpoint OLD: antenna: must be at most 31 characters\n"},
      {"[[mountpoint]]\nname = 'YARD'\nmessages = 'msm4'\n",
       ", line 3: mountpoint YARD: messages: only a derived mountpoint (one with from) "
       "takes it\n"},
      {"[[mountpoint]]\nname = 'OLD'\nfrom = 'YARD'\nmesages = 'msm4'\n",
       ", line 4: mountpoint OLD: unknown key mesages (did you mean messages?)\n"},
      {"[[mountpoint]]\nname = 'YARD'\non_demand = false\n",
       ", line 3: mountpoint YARD: on_demand: only a relayed mountpoint (one with upstream) "
       "takes it\n"},
      {"[[mountpoint]]\nname = 'YARD'\nrovers = 'tractor'\n",
       ", line 3: mountpoint YARD: rovers: must be a list of account names in quotes\n"},
      {"[[mountpoint]]\nname = 'YARD'\nrovers = ['a b']\n",
       ", line 3: mountpoint YARD: rovers: must name accounts as the accounts file does\n"},
      {"[[mountpoint]]\nname = 'YARD'\nidentifier = 'a;b'\n",
       ", line 3: mountpoint YARD: identifier: must not contain ';' or a control "
       "character\n"},
      {"[[mountpoint]]\nname = 'YARD'\nlatitude = 91\n",
       ", line 3: mountpoint YARD: latitude: must be a number from -90.0 to 90.0 "
       "(degrees)\n"},
      {"[[mountpoint]]\nname = 'YARD'\nlongitude = '8.5'\n",
       ", line 3: mountpoint YARD: longitude: must be a number from -180.0 to 360.0 "
       "(degrees)\n"},
      {"[[mountpoint]]\nname = 'YARD'\nnmea = 1\n",
       ", line 3: mountpoint YARD: nmea: must be true or false\n"},
      // A nearest-base pool's keys.
      {"[[mountpoint]]\nname = 'NEAR'\nnearest = []\n",
       ", line 3: mountpoint NEAR: nearest: must be a list of mountpoint names in quotes, or "
       "[\"*\"] for every one\n"},
      {"[[mountpoint]]\nname = 'NEAR'\nnearest = ['A', '*']\n",
       ", line 3: mountpoint NEAR: nearest: \"*\" stands alone: it already means every "
       "mountpoint\n"},
      {"[[mountpoint]]\nname = 'NEAR'\nnearest = ['A', 'A']\n",
       ", line 3: mountpoint NEAR: nearest: names A twice\n"},
      {"[[mountpoint]]\nname = 'NEAR'\nnearest = ['NEAR']\n",
       ", line 3: mountpoint NEAR: nearest: names the mountpoint itself\n"},
      {"[[mountpoint]]\nname = 'NEAR'\nnearest = ['A']\nupstream = 'http://host/M'\n",
       ", line 3: mountpoint NEAR: nearest: a nearest-base mountpoint has no upstream of its "
       "own\n"},
      {"[[mountpoint]]\nname = 'NEAR'\nnearest = ['A', 'B']\ndefault = 'C'\n",
       ", line 4: mountpoint NEAR: default: C is not in nearest\n"},
      {"[[mountpoint]]\nname = 'NEAR'\nnearest = ['A']\nswitch_km = -1\n",
       ", line 4: mountpoint NEAR: switch_km: must be a number from 0 to 1000 (kilometres)\n"},
      {"[[mountpoint]]\nname = 'NEAR'\nnearest = ['A']\ngga_wait_seconds = 2.5\n",
       ", line 4: mountpoint NEAR: gga_wait_seconds: must be a whole number from 0 to 3600 "
       "(seconds)\n"},
      {"[[mountpoint]]\nname = 'YARD'\nmax_km = 50\n",
       ", line 3: mountpoint YARD: max_km: only a nearest-base mountpoint (one with nearest) "
       "takes it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConfigFile file(c.text);
    CommandLine parsed = parseCommandLine({"--config", file.path()});
    std::string expected = "corvanel: PATH" + c.errors;
    for (std::size_t at = expected.find("PATH"); at != std::string::npos;
         at = expected.find("PATH", at))
      expected.replace(at, 4, file.path());
    EXPECT_EQ(parsed.exitStatus, 2);
    EXPECT_EQ(parsed.errors, expected);
    EXPECT_EQ(parsed.errors.find("s3cret"), std::string::npos);
  }
}

// A file that cannot be read says why; one that an editor began with a
// byte-order mark is read as if it had none.
TEST(ConfigFile, AnUnreadableFileSaysWhyAndAByteOrderMarkIsRead) {
  CommandLine missing = parseCommandLine({"--config", "/nonexistent/corvanel.conf"});
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_EQ(missing.errors, "corvanel: /nonexistent/corvanel.conf: cannot be read: "
                            "No such file or directory\n");
  CommandLine folder = parseCommandLine({"--config", ::testing::TempDir()});
  EXPECT_EQ(folder.exitStatus, 2);
  EXPECT_EQ(folder.errors,
            "corvanel: " + ::testing::TempDir() + ": cannot be read: it is a folder\n");

  ConfigFile marked("\xEF\xBB\xBFmax_clients = 4\n");
  CommandLine parsed = parseCommandLine({"--config", marked.path()});
  ASSERT_EQ(parsed.exitStatus, std::nullopt) << parsed.errors;
  EXPECT_EQ(parsed.settings.maxClients, 4u);
}

// What a reload cannot apply: the settings, not the tables, and the
// command line's value over the file's.
TEST(ConfigFile, ChangedSettingsAreNamedByKeyTablesAside) {
  ConfigFile before("max_clients = 4\nstatus_port = 1104\n[[mountpoint]]\nname = 'A'\n");
  ConfigFile after("max_clients = 5\nstatus_port = 1105\n[[mountpoint]]\nname = 'B'\n");
  const CommandLine started = parseCommandLine({"--config", before.path(), "--max-clients", "9"});
  const CommandLine now = parseCommandLine({"--config", after.path(), "--max-clients", "9"});
  ASSERT_EQ(now.exitStatus, std::nullopt) << now.errors;
  EXPECT_EQ(changedSettingKeys(started.settings, now.settings),
            std::vector<std::string>{"status_port"});
  EXPECT_EQ(changedSettingKeys(started.settings, started.settings), std::vector<std::string>{});
}

TEST(ConfigFile, MountpointTablesReachTheSettingsInTheFilesOrder) {
  ConfigFile file(
      "max_clients = 20\n"
      "[[mountpoint]]\n"
      "name = 'YARD'\n"
      "rovers = ['tractor', 'drone']\n"
      "max_clients = 4\n"
      "identifier = 'Home yard'\n"
      "country = 'DEU'\n"
      "latitude = 52.25\n"
      "longitude = 13\n"
      "nmea = false\n"
      "[[mountpoint]]\n"
      "name = 'FIELDS-2'\n"
      "record = false\n"
      "[[mountpoint]]\n"
      "name = 'NEAR'\n"
      "upstream = 'http://[2001:db8::2]:2102/NEAREST'\n"
      "upstream_user = 'farm'\n"
      "upstream_password_file = '/run/credentials/corvanel.service/upstream'\n"
      "upstream_ntrip = 1\n"
      "upstream_position = [-33.5, 151, 40.25]\n"
      "on_demand = false\n"
      "upstream_quiet_seconds = 12\n");
  CommandLine parsed = parseCommandLine({"--config", file.path()});
  ASSERT_EQ(parsed.exitStatus, std::nullopt) << parsed.errors;
  const std::vector<MountpointSettings>& tables = parsed.settings.mountpoints;
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[2].upstream, "http://[2001:db8::2]:2102/NEAREST");
  EXPECT_EQ(tables[2].upstreamUser, "farm");
  EXPECT_EQ(tables[2].upstreamPasswordFile, "/run/credentials/corvanel.service/upstream");
  EXPECT_EQ(tables[2].upstreamNtrip, 1);
  EXPECT_EQ(tables[2].upstreamPosition, (std::array<double, 3>{-33.5, 151, 40.25}));
  EXPECT_FALSE(tables[2].onDemand);
  EXPECT_EQ(tables[2].upstreamQuietSeconds, 12);
  // A base's table shows none of a relay's keys, not even their defaults.
  EXPECT_TRUE(tables[1].upstream.empty());
  EXPECT_EQ(tables[0].name, "YARD");
  EXPECT_EQ(tables[0].rovers, (std::vector<std::string>{"tractor", "drone"}));
  EXPECT_EQ(tables[0].maxClients, 4u);
  EXPECT_EQ(tables[0].identifier, "Home yard");
  EXPECT_EQ(tables[0].country, "DEU");
  EXPECT_EQ(tables[0].latitude, 52.25);
  EXPECT_EQ(tables[0].longitude, 13.0);
  EXPECT_EQ(tables[0].nmea, false);
  EXPECT_EQ(tables[0].record, std::nullopt);
  EXPECT_EQ(tables[1].name, "FIELDS-2");
  EXPECT_EQ(tables[1].rovers, std::nullopt);
  EXPECT_EQ(tables[1].maxClients, 0u);
  EXPECT_EQ(tables[1].record, false);

  // Printed and read back, they are the same tables.
  CommandLine printed = parseCommandLine({"--config", file.path(), "--print-config"});
  ASSERT_EQ(printed.exitStatus, 0) << printed.errors;
  ConfigFile again(printed.output);
  CommandLine reread = parseCommandLine({"--config", again.path(), "--print-config"});
  ASSERT_EQ(reread.exitStatus, 0) << reread.errors;
  EXPECT_EQ(reread.output, printed.output);
  EXPECT_NE(printed.output.find("\n[[mountpoint]]\nname = 'YARD'\n"
                                "rovers = ['tractor', 'drone']\nmax_clients = 4\n"),
            std::string::npos)
      << printed.output;
  EXPECT_NE(printed.output.find("\n[[mountpoint]]\nname = 'FIELDS-2'\nrecord = false\n\n"),
            std::string::npos)
      << printed.output;
}

TEST(ConfigFile, ReadsANearestBasePoolAndPrintsItBack) {
  ConfigFile file(
      "[[mountpoint]]\n"
      "name = 'NEAR'\n"
      "nearest = ['NORTH', 'SOUTH']\n"
      "default = 'SOUTH'\n"
      "gga_wait_seconds = 3\n"
      "switch_km = 2.5\n"
      "return_seconds = 120\n"
      "max_km = 40\n"
      "[[mountpoint]]\n"
      "name = 'ANY'\n"
      "nearest = ['*']\n");
  CommandLine parsed = parseCommandLine({"--config", file.path()});
  ASSERT_EQ(parsed.exitStatus, std::nullopt) << parsed.errors;
  const std::vector<MountpointSettings>& tables = parsed.settings.mountpoints;
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].nearest, (std::vector<std::string>{"NORTH", "SOUTH"}));
  const NearestRules& rules = tables[0].nearestRules;
  EXPECT_EQ(rules.defaultMember, "SOUTH");
  EXPECT_EQ(rules.ggaWaitSeconds, 3);
  EXPECT_EQ(rules.switchKm, 2.5);
  EXPECT_EQ(rules.returnSeconds, 120);
  EXPECT_EQ(rules.maxKm, 40);
  // The defaults where a pool sets none.
  EXPECT_EQ(tables[1].nearest, (std::vector<std::string>{"*"}));
  EXPECT_EQ(tables[1].nearestRules.ggaWaitSeconds, 5);
  EXPECT_EQ(tables[1].nearestRules.switchKm, 5);
  EXPECT_EQ(tables[1].nearestRules.returnSeconds, 60);
  EXPECT_EQ(tables[1].nearestRules.maxKm, 0);
  CommandLine printed = parseCommandLine({"--config", file.path(), "--print-config"});
  ASSERT_EQ(printed.exitStatus, 0) << printed.errors;
  EXPECT_NE(printed.output.find("name = 'NEAR'\nnearest = ['NORTH', 'SOUTH']\n"
                                "default = 'SOUTH'\ngga_wait_seconds = 3\nswitch_km = 2.5\n"
                                "return_seconds = 120\nmax_km = 40.0\n"),
            std::string::npos)
      << printed.output;
  ConfigFile again(printed.output);
  CommandLine reread = parseCommandLine({"--config", again.path(), "--print-config"});
  EXPECT_EQ(reread.output, printed.output);
}

// What --print-config writes, --config reads back to the same settings:
// the defaults, and every setting changed, text with awkward characters
// included.
// A derived table's keys reach its rules, and print and read back the same.
TEST(ConfigFile, DerivedTablesReachTheirRulesAndPrintBack) {
  ConfigFile file(
      "[[mountpoint]]\n"
      "name = 'YARD_LEGACY'\n"
      "from = 'YARD'\n"
      "messages = 'legacy'\n"
      "keep = [1004, '1012', 1006]\n"
      "drop = [1033]\n"
      "interval = { \"1006\" = 10, \"1012\" = 2 }\n"
      "antenna_height = 1.25\n"
      "antenna = 'ADVNULLANTENNA'\n"
      "antenna_serial = 'A1'\n"
      "antenna_setup = 3\n"
      "receiver = 'OLD RX'\n"
      "receiver_firmware = '1.0'\n"
      "receiver_serial = 'R9'\n");
  CommandLine parsed = parseCommandLine({"--config", file.path()});
  ASSERT_EQ(parsed.exitStatus, std::nullopt) << parsed.errors;
  ASSERT_EQ(parsed.settings.mountpoints.size(), 1u);
  const MountpointSettings& table = parsed.settings.mountpoints[0];
  EXPECT_EQ(table.from, "YARD");
  const RewriteRules& rules = *table.rewrite;
  EXPECT_EQ(rules.messages, RewriteRules::Messages::legacy);
  EXPECT_EQ(rules.keep, (std::set<unsigned>{1004, 1006, 1012}));
  EXPECT_EQ(rules.drop, (std::set<unsigned>{1033}));
  EXPECT_EQ(rules.intervalSeconds, (std::map<unsigned, int>{{1006, 10}, {1012, 2}}));
  EXPECT_EQ(rules.antennaHeight, 1.25);
  ASSERT_TRUE(rules.antenna);
  EXPECT_EQ(rules.antenna->antenna, "ADVNULLANTENNA");
  EXPECT_EQ(rules.antenna->antennaSerial, "A1");
  EXPECT_EQ(rules.antenna->setup, 3u);
  EXPECT_EQ(rules.antenna->receiver, "OLD RX");
  EXPECT_EQ(rules.antenna->firmware, "1.0");
  EXPECT_EQ(rules.antenna->receiverSerial, "R9");
  CommandLine printed = parseCommandLine({"--config", file.path(), "--print-config"});
  ASSERT_EQ(printed.exitStatus, 0) << printed.errors;
  ConfigFile again(printed.output);
  CommandLine reread = parseCommandLine({"--config", again.path(), "--print-config"});
  ASSERT_EQ(reread.exitStatus, 0) << reread.errors;
  EXPECT_EQ(reread.output, printed.output);
  EXPECT_NE(printed.output.find("from = 'YARD'\nmessages = \"legacy\"\nkeep = [1004, 1006, 1012]\n"),
            std::string::npos)
      << printed.output;
}

TEST(ConfigFile, PrintedSettingsReadBackTheSame) {
  const std::vector<std::vector<std::string>> commandLines = {
      {},
      {"--source-port", "2101", "--client-port", "2102", "--bind", "::",
       "--bind", "0.0.0.0", "--max-clients", "3", "--clients-file",
       "C:\\My Files\\it's, no. 1.txt", "--login-timeout-seconds", "7",
       "--source-quiet-seconds", "2", "--rover-unacked-seconds", "9",
       "--send-timeout-seconds", "8", "--rover-queue-bytes", "4096",
       "--source-backlog-bytes", "0", "--max-logins-per-side", "3",
       "--max-logins-per-address", "1", "--failed-tests-per-second", "5",
       "--failed-tests-per-address-per-second", "4", "--status-port", "8080",
       "--status-bind", "::ffff:127.0.0.1", "--log", "operator", "--tls-source-port",
       "2111", "--tls-client-port", "2112", "--tls-certificate", "/etc/tls/cert.pem",
       "--tls-key", "/etc/tls/key.pem", "--status-tls", "true"},
      {"--clients-file", "/srv/a \"b\"/rovers"},
  };
  for (const auto& arguments : commandLines) {
    std::vector<std::string> printing = arguments;
    printing.push_back("--print-config");
    CommandLine printed = parseCommandLine(printing);
    ASSERT_EQ(printed.exitStatus, 0) << printed.errors;
    ConfigFile file(printed.output);
    CommandLine reread = parseCommandLine({"--config", file.path(), "--print-config"});
    ASSERT_EQ(reread.exitStatus, 0) << reread.errors;
    EXPECT_EQ(reread.output, printed.output);
    EXPECT_EQ(configText(reread.settings), configText(parseCommandLine(arguments).settings));
  }
}

TEST(ConfigFile, PrintedConfigHoldsEveryKeyOnce) {
  std::string text = configText(CasterSettings());
  for (const std::string& key : settingKeys()) {
    std::string line = "\n" + key + " = ";
    auto at = text.find(line);
    EXPECT_NE(at, std::string::npos) << key;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << key;
  }
}

TEST(AddressSyntax, TakesNumericIpv4AndIpv6Only) {
  for (const char* good :
       {"0.0.0.0", "127.0.0.1", "255.255.255.255", "::", "::1", "2001:db8::1",
        "fe80::1:2:3:4", "1:2:3:4:5:6:7:8", "::ffff:192.0.2.1", "1::", "1:2:3:4:5:6:7::",
        "::2:3:4:5:6:7:8", "64:ff9b::192.0.2.33"})
    EXPECT_TRUE(isIpAddress(good)) << good;
  for (const char* bad :
       {"", "localhost", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.-4",
        " 1.2.3.4", ":::", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "1::2::3",
        "12345::", ":1::", "1:2:3:4:5:6:7:8::", "::1.2.3", "fe80::1%eth0", "[::1]",
        "g::1", "1.2.3.4::"})
    EXPECT_FALSE(isIpAddress(bad)) << bad;
}

}  // namespace
}  // namespace corvanel

namespace corvanel {
namespace {

// The packaged config file, --print-config and --help list the same
// settings, the file each at its default except the three the service sets
// (the operator's log, the status page on loopback, the state folder): none
// of them can drift.
TEST(ShippedConfig, ListsEverySettingAtItsDefaultAsHelpDoes) {
  std::ifstream shipped(CORVANEL_SOURCE_DIR "/packaging/linux/corvanel.conf");
  ASSERT_TRUE(shipped) << "packaging/linux/corvanel.conf";
  std::string uncommented;
  std::vector<std::string> keys;
  std::vector<std::string> set;
  for (std::string line; std::getline(shipped, line);) {
    // The commented mountpoint example ends the settings.
    if (line.rfind("#[[", 0) == 0) break;
    if (line.find(" = ") != std::string::npos && !line.empty() && line[0] != '#') {
      keys.push_back(line.substr(0, line.find(" = ")));
      set.push_back(line);
    }
    // A commented setting is "#key = value"; prose has a blank after '#'.
    if (line.size() > 1 && line[0] == '#' && line[1] != ' ' &&
        line.find(" = ") != std::string::npos) {
      line.erase(0, 1);
      keys.push_back(line.substr(0, line.find(" = ")));
    }
    uncommented += line + "\n";
  }
  EXPECT_EQ(keys, settingKeys());
  EXPECT_EQ(set, (std::vector<std::string>{"state_dir = '/var/lib/corvanel'",
                                            "status_port = 1104", "log = 'operator'"}));

  ConfigFile file(uncommented);
  CommandLine parsed = parseCommandLine({"--config", file.path(), "--print-config"});
  ASSERT_EQ(parsed.exitStatus, 0) << parsed.errors;
  CasterSettings service;
  service.statusPort = 1104;
  service.stateDir = "/var/lib/corvanel";
  service.logStyle = CasterSettings::LogStyle::operatorLog;
  EXPECT_EQ(parsed.output, configText(service));

  std::string help = parseCommandLine({"--help"}).output;
  for (const std::string& key : settingKeys()) {
    std::string option = "--" + key;
    for (char& c : option)
      if (c == '_') c = '-';
    EXPECT_NE(help.find("  " + option + " "), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace corvanel
