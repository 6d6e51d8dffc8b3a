// The config file's [[account]] tables: read key by key, each problem named
// with its line, and written back by --print-config as they were read.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "app/settings/config_file.h"
#include "app/settings/options.h"

namespace corvanel {
namespace {

// Owns one config file on disk: written on construction, removed on destruction. The path is good
// only while the object lives, so a test keeps it in a named variable across the parse.
class TempConfig {
 public:
  explicit TempConfig(const std::string& text) {
    // The random number keeps apart the files of tests running side by side, and the two files
    // that one test below holds at once.
    static std::random_device random;
    path_ = ::testing::TempDir() + "corvanel_accounts_" + std::to_string(random()) + ".toml";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // anything opens the path. Binary mode keeps "\n" as written on Windows.
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempConfig() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(AccountTables, EachKeyReachesTheSettings) {
  TempConfig file(
      "max_clients = 40\n"
      "[[account]]\n"
      "name = 'farm-7'\n"
      "mountpoints = ['NORTH', 'EAST']\n"
      "max_connections = 2\n"
      "expires = 2027-06-30\n"
      "[[account]]\n"
      "name = 'old-member'\n"
      "expires = '2026-12-31'\n"
      "disabled = true\n");
  CommandLine parsed = parseCommandLine({"--config", file.path()});
  ASSERT_EQ(parsed.exitStatus, std::nullopt) << parsed.errors;
  const std::vector<AccountSettings>& accounts = parsed.settings.accounts;
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].name, "farm-7");
  EXPECT_EQ(accounts[0].line, 3u);
  EXPECT_EQ(accounts[0].mountpoints, (std::vector<std::string>{"NORTH", "EAST"}));
  EXPECT_EQ(accounts[0].maxConnections, 2u);
  EXPECT_EQ(accounts[0].expires, "2027-06-30");
  // The end of the last day allowed, not its start: 2027-07-01 is day 21000 since 1970, and 21000
  // * 86400 = 1814400000.
  EXPECT_EQ(accounts[0].expiresAt, 1814400000);  // 2027-07-01T00:00:00Z
  EXPECT_FALSE(accounts[0].disabled);
  // A key left out stays distinguishable: no list at all rather than an empty one, and 0 for
  // max_connections, which cannot be written in the file since the range starts at 1.
  EXPECT_EQ(accounts[1].mountpoints, std::nullopt);
  EXPECT_EQ(accounts[1].maxConnections, 0u);
  EXPECT_EQ(accounts[1].expires, "2026-12-31");
  EXPECT_TRUE(accounts[1].disabled);

  // --print-config writes them so that they read back the same.
  CommandLine printed = parseCommandLine({"--config", file.path(), "--print-config"});
  // Exit status 0 means the command line has been dealt with, while nullopt above means the
  // program should go on and run.
  ASSERT_EQ(printed.exitStatus, 0) << printed.errors;
  EXPECT_NE(printed.output.find("\n[[account]]\nname = 'farm-7'\nmountpoints = ['NORTH', "
                                "'EAST']\nmax_connections = 2\nexpires = 2027-06-30\n"),
            std::string::npos)
      << printed.output;
  // The printed text serves as a config file of its own. Printing what was read from it must give
  // the same text again, which also covers the second table, not spelled out above.
  TempConfig again(printed.output);
  CommandLine reread = parseCommandLine({"--config", again.path()});
  ASSERT_EQ(reread.exitStatus, std::nullopt) << reread.errors;
  EXPECT_EQ(parseCommandLine({"--config", again.path(), "--print-config"}).output,
            printed.output);
}

TEST(AccountTables, BadTablesAreNamedWithTheLineAndTheKey) {
  // errors is the whole rest of the output, so a second message would fail the case too. A missing
  // name is reported at the table's header, as there is no key line to point to; other problems
  // name the line of the key at fault.
  struct Case {
    std::string text;
    std::string errors;  // after "corvanel: PATH"
  };
  const Case cases[] = {
      {"account = 'x'\n", ", line 1: account: must be [[account]] tables\n"},
      {"[[account]]\nmax_connections = 2\n", ", line 1: account: needs a name\n"},
      {"[[account]]\nname = 'a:b'\n",
       ", line 2: account: name: must name an account as the clients file does\n"},
      {"[[account]]\nname = 'ann'\n[[account]]\nname = 'ann'\n",
       ", line 4: account ann again (first on line 2)\n"},
      {"[[account]]\nname = 'ann'\nmax_conections = 2\n",
       ", line 3: account ann: unknown key max_conections (did you mean "
       "max_connections?)\n"},
      {"[[account]]\nname = 'ann'\nrovers = ['x']\n", ", line 3: account ann: unknown key rovers\n"},
      {"[[account]]\nname = 'ann'\nmax_connections = 0\n",
       ", line 3: account ann: max_connections: must be a whole number from 1 to 10000\n"},
      {"[[account]]\nname = 'ann'\nmountpoints = 'NORTH'\n",
       ", line 3: account ann: mountpoints: must be a list of mountpoint names in quotes\n"},
      {"[[account]]\nname = 'ann'\nmountpoints = ['NO/RTH']\n",
       ", line 3: account ann: mountpoints: must be a list of mountpoint names in quotes\n"},
      {"[[account]]\nname = 'ann'\ndisabled = 'yes'\n",
       ", line 3: account ann: disabled: must be true or false\n"},
      // Dates: a day that does not exist, a time of day, text in another form.
      {"[[account]]\nname = 'ann'\nexpires = '2027-02-29'\n",
       ", line 3: account ann: expires: must be a date, 2027-06-30 (the last UTC day it may "
       "log in)\n"},
      {"[[account]]\nname = 'ann'\nexpires = 2027-06-30T12:00:00Z\n",
       ", line 3: account ann: expires: must be a date, 2027-06-30 (the last UTC day it may "
       "log in)\n"},
      {"[[account]]\nname = 'ann'\nexpires = '30.06.2027'\n",
       ", line 3: account ann: expires: must be a date, 2027-06-30 (the last UTC day it may "
       "log in)\n"},
      {"[[account]]\nname = 'ann'\nexpires = 20270630\n",
       ", line 3: account ann: expires: must be a date, 2027-06-30 (the last UTC day it may "
       "log in)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempConfig file(c.text);
    CommandLine parsed = parseCommandLine({"--config", file.path()});
    EXPECT_EQ(parsed.exitStatus, 2);
    // The path differs on each run, so it is put in here and not in the table.
    EXPECT_EQ(parsed.errors, "corvanel: " + file.path() + c.errors);
  }
}

// The shipped config's commented example, uncommented, is a table every
// key of which is read: it cannot drift from the keys.
TEST(AccountTables, TheShippedExampleReadsWithEveryKey) {
  std::ifstream shipped(CORVANEL_SOURCE_DIR "/packaging/linux/corvanel.conf");
  ASSERT_TRUE(shipped);
  std::string table;
  // Once set this stays set, so later lines with "#" directly before text join the table as well,
  // up to the end of the file. A commented-out setting added below the example would thus be read
  // as a key of the account.
  bool inside = false;
  for (std::string line; std::getline(shipped, line);) {
    if (line == "#[[account]]") inside = true;
    // "#name = 'farm-7'" loses its first character and is kept, while "# some prose" is skipped
    // for its blank. The size test comes first so that a lone "#" does not reach line[1].
    if (inside && line.size() > 1 && line[0] == '#' && line[1] != ' ')
      table += line.substr(1) + "\n";
  }
  // Without this, a renamed or removed example would leave nothing to check and fail further down
  // with a less clear message.
  ASSERT_NE(table, "");
  TempConfig file(table);
  ConfigFileRead read = readConfigFile(file.path());
  ASSERT_TRUE(read.problems.empty()) << read.problems.front().reason;
  ASSERT_EQ(read.accounts.size(), 1u);
  const AccountSettings& account = read.accounts.front();
  EXPECT_EQ(account.name, "farm-7");
  EXPECT_TRUE(account.mountpoints.has_value());
  EXPECT_NE(account.maxConnections, 0u);
  EXPECT_NE(account.expires, "");
  // Looked for in the text because "disabled = false" reads the same as no key. The other keys
  // have values that differ from those of a key left out.
  EXPECT_NE(table.find("disabled = "), std::string::npos);
}

}  // namespace
}  // namespace corvanel
