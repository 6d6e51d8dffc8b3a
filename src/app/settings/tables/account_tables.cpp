/*
 * Turns the config file's [[account]] tables into AccountSettings and writes such settings back as
 * the same kind of table. Both directions walk one static list of keys, each with a function to
 * read it and one to write it, so a new key is added in one place. Reading takes the name first,
 * since duplicates are found by it and later messages carry it, then the other keys. Problems are
 * collected with their line numbers and reading goes on; an account with a problem is left out of
 * the result.
 */
#include "app/settings/tables/account_tables.h"

#include <functional>
#include <map>
#include <optional>

#include "app/settings/tables/nearest_name.h"
#include "caster/accounts/plans/account_rules.h"
#include "protocol/mountpoint_name.h"

namespace corvanel {
namespace {

using Problem = std::optional<std::string>;

// Highest max_connections a table may give; the refusal message is built from it.
constexpr std::int64_t kMostConnections = 10000;

// One key of the table. take stores the value in the account or returns why it cannot; write
// returns the TOML text of the value, or nothing when the key should be left out because the
// account holds the default.
struct TableKey {
  // A view, so it must refer to text that lives as long as the list; the string literals below do.
  std::string_view key;
  std::function<Problem(const toml::node&, AccountSettings&)> take;
  std::function<std::optional<std::string>(const AccountSettings&)> write;
};

// The clients file has user:hash lines, so a colon would end the name early. Blanks are refused
// along with control characters (0x20 is included here), while bytes from 0x80 up pass, so UTF-8
// names work.
bool isAccountName(std::string_view user) {
  if (user.empty() || user.find(':') != std::string_view::npos) return false;
  for (char c : user) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

// The name entry must stay first: readAccountTables takes it with front(). The order is also the
// one in which keys are written.
const std::vector<TableKey>& tableKeys() {
  static const std::vector<TableKey> keys = {
      {"name",
       [](const toml::node& node, AccountSettings& account) -> Problem {
         if (!node.is_string()) return std::string("must be text in quotes");
         std::string given = *node.value<std::string>();
         if (!isAccountName(given))
           return std::string("must name an account as the clients file does");
         account.name = std::move(given);
         return std::nullopt;
       },
       [](const AccountSettings& account) -> std::optional<std::string> {
         return tomlString(account.name);
       }},
      {"mountpoints",
       [](const toml::node& node, AccountSettings& account) -> Problem {
         const std::string form = "must be a list of mountpoint names in quotes";
         const toml::array* array = node.as_array();
         if (!array) return form;
         // Gathered apart from the account, so one bad item refuses the whole list and stores none
         // of it.
         std::vector<std::string> names;
         for (const toml::node& item : *array) {
           if (!item.is_string()) return form;
           std::string name = *item.value<std::string>();
           if (!isMountpointName(name)) return form;
           names.push_back(std::move(name));
         }
         // An empty array sets an empty list, which differs from leaving the key out: it is
         // written back as [], while an unset list is not written.
         account.mountpoints = std::move(names);
         return std::nullopt;
       },
       [](const AccountSettings& account) -> std::optional<std::string> {
         if (!account.mountpoints) return std::nullopt;
         std::string list;
         for (const std::string& name : *account.mountpoints)
           list += (list.empty() ? "" : ", ") + tomlString(name);
         return "[" + list + "]";
       }},
      {"max_connections",
       [](const toml::node& node, AccountSettings& account) -> Problem {
         const std::string range =
             "must be a whole number from 1 to " + std::to_string(kMostConnections);
         // The TOML type has to be an integer; 5.0 and "5" are refused.
         if (!node.is_integer()) return range;
         std::int64_t value = *node.value<std::int64_t>();
         // Compared while still signed, so -1 is caught before the cast could turn it into a huge
         // size.
         if (value < 1 || value > kMostConnections) return range;
         account.maxConnections = static_cast<std::size_t>(value);
         return std::nullopt;
       },
       [](const AccountSettings& account) -> std::optional<std::string> {
         // Zero stands for a key not given. It must not be written, as take would refuse it on
         // reading back.
         if (account.maxConnections == 0) return std::nullopt;
         return std::to_string(account.maxConnections);
       }},
      {"expires",
       // A TOML date (expires = 2027-06-30) or the same in quotes.
       [](const toml::node& node, AccountSettings& account) -> Problem {
         const std::string form = "must be a date, 2027-06-30 (the last UTC day it may log in)";
         std::optional<std::int64_t> end;
         std::string text;
         // Matches a plain date alone; a TOML date with a time is neither this nor a string and
         // gets the message about the form.
         if (const toml::value<toml::date>* date = node.as_date()) {
           const toml::date& day = date->get();
           end = endOfUtcDay(day.year, day.month, day.day);
         } else if (node.is_string()) {
           end = endOfUtcDay(*node.value<std::string>());
         } else {
           return form;
         }
         // Covers both forms: a date that gave no end is refused like a value of the wrong type.
         if (!end) return form;
         account.expiresAt = *end;
         // One less than the end still lies within the day given, so 2027-06-30 is kept as that
         // day and not as the next. Both forms of input end up as the same text.
         account.expires = utcDay(*end - 1);
         return std::nullopt;
       },
       [](const AccountSettings& account) -> std::optional<std::string> {
         if (account.expires.empty()) return std::nullopt;
         // Without quotes, so it reads back as a TOML date.
         return account.expires;
       }},
      {"disabled",
       [](const toml::node& node, AccountSettings& account) -> Problem {
         if (!node.is_boolean()) return std::string("must be true or false");
         account.disabled = *node.value<bool>();
         return std::nullopt;
       },
       [](const AccountSettings& account) -> std::optional<std::string> {
         // False is the default and is left out, so an explicit disabled = false vanishes on
         // writing.
         if (!account.disabled) return std::nullopt;
         return std::string("true");
       }},
  };
  return keys;
}

std::vector<std::string> keyNames() {
  std::vector<std::string> names;
  for (const TableKey& key : tableKeys()) names.emplace_back(key.key);
  return names;
}

}  // namespace

// Adds to both lists and clears neither. Good accounts are appended even when others have
// problems, so the caller must look at problems before relying on the accounts.
void readAccountTables(const toml::node& node, std::vector<AccountSettings>& accounts,
                       std::vector<FileProblem>& problems) {
  const toml::array* tables = node.as_array();
  // A single [account] table is not an array and is refused here. The check also guarantees that
  // as_table below is never null.
  if (!tables || !tables->is_array_of_tables()) {
    problems.push_back({lineOf(node), "account: must be [[account]] tables"});
    return;
  }
  // Line of each name's first table. The name is entered before its other keys are checked, so a
  // repeat is reported even if the first table turns out bad.
  std::map<std::string, std::size_t> firstLine;
  for (const toml::node& one : *tables) {
    const toml::table& table = *one.as_table();
    AccountSettings account;
    account.line = lineOf(one);
    const toml::node* given = table.get("name");
    if (!given) {
      problems.push_back({lineOf(one), "account: needs a name"});
      continue;
    }
    if (Problem problem = tableKeys().front().take(*given, account)) {
      problems.push_back({lineOf(*given), "account: name: " + *problem});
      continue;
    }
    // From here on the account points at its name's line instead of the table's.
    account.line = lineOf(*given);
    const std::string which = "account " + account.name + ": ";
    auto [first, added] = firstLine.emplace(account.name, lineOf(*given));
    if (!added) {
      problems.push_back({lineOf(*given), "account " + account.name + " again (first on line " +
                                              std::to_string(first->second) + ")"});
      continue;
    }
    bool good = true;
    for (auto&& [key, value] : table) {
      const std::string keyName(key.str());
      if (keyName == "name") continue;
      // Points into the static list, so it stays valid after the search loop.
      const TableKey* known = nullptr;
      for (const TableKey& candidate : tableKeys())
        if (candidate.key == keyName) known = &candidate;
      if (!known) {
        std::string line = which + "unknown key " + keyName;
        if (std::optional<std::string> meant = nearestName(keyName, keyNames()))
          line += " (did you mean " + *meant + "?)";
        problems.push_back({lineOf(value), line});
        // No early exit: the remaining keys are still checked, so the operator sees all of this
        // account's problems in one run.
        good = false;
      } else if (Problem problem = known->take(value, account)) {
        problems.push_back({lineOf(value), which + keyName + ": " + *problem});
        good = false;
      }
    }
    if (good) accounts.push_back(std::move(account));
  }
}

// Gives one table per account in the order of the vector, and empty text for none. The name is
// written for each account; other keys at their default are skipped, so an account with a limit of
// 5 and nothing else has a name line and max_connections = 5.
std::string accountTablesText(const std::vector<AccountSettings>& accounts) {
  std::string text;
  for (const AccountSettings& account : accounts) {
    text += "\n[[account]]\n";
    for (const TableKey& key : tableKeys())
      if (std::optional<std::string> value = key.write(account))
        text += std::string(key.key) + " = " + *value + "\n";
  }
  return text;
}

}  // namespace corvanel
