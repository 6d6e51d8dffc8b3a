/*
 * Builds the one list of operator settings, pairing each config key with a function that checks
 * and stores the text given and one that turns the stored value back into text. Shared builders
 * cover the kinds that recur: numbers in a range, file paths, booleans and a single address;
 * settings with rules of their own have their own builder. The entries hold no values themselves:
 * they work on whatever CasterSettings object is passed in. Each check comes before the store, so
 * a refused value leaves the settings as they were. The list is made on the first request and
 * shared from then on.
 */
#include "app/settings/setting_table.h"

#include <algorithm>
#include <cstdint>

#include "app/settings/address_syntax.h"
#include "protocol/proxy/ip_text.h"

namespace corvanel {
namespace {

using Values = std::vector<std::string>;
using Problem = std::optional<std::string>;

// Upper limits for the number entries in makeTable. They also appear in the message for a refused
// value, so changing one changes what the operator is told.
constexpr unsigned long long kLongestSeconds = 3600;
// 67108864 bytes, shared by the recording queue, the rover queue and the source backlog.
constexpr unsigned long long kLargestBuffer = 64ull * 1024 * 1024;
constexpr unsigned long long kMostPerSecond = 1000;
// Serves both the per-side and the per-address login limits.
constexpr unsigned long long kMostLogins = 1000;
constexpr unsigned long long kMostClients = 10000;
constexpr unsigned long long kHighestPort = 65535;
// In days, just under a hundred years.
constexpr unsigned long long kLongestKeep = 36500;

// Plain decimal digits only: no sign, no blanks, no other base.
std::optional<unsigned long long> wholeNumber(const std::string& text) {
  // Eighteen digits at most: the largest such number, 999999999999999999, fits in 64 bits, so the
  // loop below cannot overflow. Leading zeros count towards the length, and "007" reads as 7.
  if (text.empty() || text.size() > 18) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "210" the value goes 2, 21, 210.
    value = value * 10 + static_cast<unsigned long long>(c - '0');
  }
  return value;
}

// True for bytes below 0x20 and for 0x7f. The cast matters where char is signed: a UTF-8 byte such
// as 0xc3 would otherwise be negative, compare as less than 0x20 and be taken for a control
// character.
bool hasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// Makes an entry for a whole number from least to most, both included. Field is deduced from the
// member pointer, so one template serves members of different integer types; the member's type
// must be able to hold most.
template <typename Field>
Setting number(std::string key, std::string placeholder, std::string help,
               Field CasterSettings::*field, unsigned long long least,
               unsigned long long most) {
  Setting setting;
  setting.key = std::move(key);
  setting.placeholder = std::move(placeholder);
  setting.help = std::move(help);
  // The lambda copies the member pointer and the limits, since it outlives this call. The list
  // given must hold at least one value, because front() on an empty vector is undefined; values
  // after the first are ignored.
  setting.take = [field, least, most](const Values& given,
                                      CasterSettings& settings) -> Problem {
    std::optional<unsigned long long> value = wholeNumber(given.front());
    // The range is tested on the wide type, before the cast narrows it. With limits 1 and 65535,
    // "65536" is refused here instead of wrapping to 0 in a 16-bit member.
    if (!value || *value < least || *value > most)
      return "must be a whole number from " + std::to_string(least) + " to " +
             std::to_string(most);
    settings.*field = static_cast<Field>(*value);
    return std::nullopt;
  };
  setting.values = [field](const CasterSettings& settings) {
    // Written from the stored number, so "0080" comes back as "80".
    return Values{std::to_string(settings.*field)};
  };
  return setting;
}

// Makes an entry for exactly one IP address. A host name is not looked up; the text itself has to
// be an address.
Setting address(std::string key, std::string help,
                std::string CasterSettings::*field) {
  Setting setting;
  setting.key = std::move(key);
  setting.placeholder = "ADDR";
  setting.help = std::move(help);
  setting.text = true;
  setting.take = [field](const Values& given, CasterSettings& settings) -> Problem {
    if (!isIpAddress(given.front()))
      return std::string("must be an IPv4 or IPv6 address such as 127.0.0.1 or ::1");
    // Kept as typed, so the printed config shows the operator's own spelling.
    settings.*field = given.front();
    return std::nullopt;
  };
  setting.values = [field](const CasterSettings& settings) {
    return Values{settings.*field};
  };
  return setting;
}

// The listening addresses, given as a list. mayBeEmpty stays false, and take refuses an empty list
// itself, since without an address there would be nothing to listen on.
Setting bindAddresses() {
  Setting setting;
  setting.key = "bind";
  setting.placeholder = "ADDR";
  setting.help =
      "Address both ports listen on, again for each more; :: is IPv6 and "
      "IPv4 together";
  setting.repeatable = true;
  setting.text = true;
  // The whole list is checked before it is stored, and it replaces the earlier addresses instead
  // of adding to them.
  setting.take = [](const Values& given, CasterSettings& settings) -> Problem {
    if (given.empty()) return std::string("needs at least one address");
    for (const std::string& one : given)
      if (!isIpAddress(one))
        return std::string("must be IPv4 or IPv6 addresses such as 0.0.0.0 or ::");
    // The second listener on the same address would only fail to bind.
    for (std::size_t i = 0; i < given.size(); ++i)
      if (std::find(given.begin() + static_cast<std::ptrdiff_t>(i) + 1, given.end(),
                    given[i]) != given.end())
        return std::string("names the same address twice");
    settings.bindAddresses = given;
    return std::nullopt;
  };
  setting.values = [](const CasterSettings& settings) {
    return settings.bindAddresses;
  };
  return setting;
}

// Unlike bind, this list may be empty: the loop in take then has nothing to refuse, and storing
// the empty list clears any proxies set before.
Setting trustedProxies() {
  Setting setting;
  setting.key = "trusted_proxies";
  setting.mayBeEmpty = true;
  setting.placeholder = "ADDR[/PREFIX]";
  setting.help =
      "Balancer whose connections begin with a PROXY protocol header (v1 or v2) "
      "naming the peer, again for each more; its peers' addresses then count";
  setting.repeatable = true;
  setting.text = true;
  setting.take = [](const Values& given, CasterSettings& settings) -> Problem {
    for (const std::string& one : given)
      if (!parseAddressPrefix(one))
        return std::string("must be IPv4 or IPv6 addresses, each with a prefix length "
                           "or none, such as 10.0.0.5 or 10.0.0.0/24");
    // The parsed prefixes are used for the check alone and dropped; the settings keep the text, so
    // values can write it back unchanged.
    settings.trustedProxies = given;
    return std::nullopt;
  };
  setting.values = [](const CasterSettings& settings) { return settings.trustedProxies; };
  return setting;
}

// Makes an entry for a file or folder path. Only the characters are checked, to make sure the path
// survives being written to the config file and read back; whether it exists is not tested here.
// An empty path passes, which is how the optional files and folders are turned off.
Setting filePath(std::string key, std::string help,
                 std::string CasterSettings::*field, std::string placeholder = "FILE") {
  Setting setting;
  setting.key = std::move(key);
  setting.placeholder = std::move(placeholder);
  setting.help = std::move(help);
  setting.text = true;
  setting.take = [field](const Values& given, CasterSettings& settings) -> Problem {
    const std::string& path = given.front();
    // A line break is among these, and it would split the entry, which has one line in the file.
    if (hasControlCharacter(path))
      return std::string("must not contain a control character");
    // The file form quotes it in ' or in "; it cannot hold both.
    if (path.find('\'') != std::string::npos && path.find('"') != std::string::npos)
      return std::string("must not contain both ' and \"");
    // CLI11's reader takes a '#' for a comment even inside quotes.
    if (path.find('#') != std::string::npos) return std::string("must not contain '#'");
    // One kind of quote alone is fine: it's.pem can be written inside double quotes.
    settings.*field = path;
    return std::nullopt;
  };
  setting.values = [field](const CasterSettings& settings) {
    return Values{settings.*field};
  };
  return setting;
}

// Makes a true-or-false entry. It sets boolean and leaves text false, so the value counts as a
// TOML boolean and not as quoted text.
Setting flag(std::string key, std::string help, bool CasterSettings::*field) {
  Setting setting;
  setting.key = std::move(key);
  setting.placeholder = "BOOL";
  setting.help = std::move(help);
  setting.boolean = true;
  setting.take = [field](const Values& given, CasterSettings& settings) -> Problem {
    // Exact, lower-case words: "True", "yes" and "1" are refused.
    if (given.front() != "true" && given.front() != "false")
      return std::string("must be true or false");
    settings.*field = given.front() == "true";
    return std::nullopt;
  };
  setting.values = [field](const CasterSettings& settings) {
    return Values{settings.*field ? "true" : "false"};
  };
  return setting;
}

// Maps two words to the LogStyle values. A new style needs a branch in take, a case in values and
// a mention in both the help and the error text.
Setting logStyle() {
  Setting setting;
  setting.key = "log";
  setting.placeholder = "STYLE";
  setting.help = "console (the classic console log) or operator (the operator's log)";
  setting.text = true;
  setting.take = [](const Values& given, CasterSettings& settings) -> Problem {
    if (given.front() == "console") {
      settings.logStyle = CasterSettings::LogStyle::classic;
    } else if (given.front() == "operator") {
      settings.logStyle = CasterSettings::LogStyle::operatorLog;
    } else {
      return std::string("must be console or operator");
    }
    return std::nullopt;
  };
  setting.values = [](const CasterSettings& settings) {
    // Any style but operatorLog is written as console, so a style added to the enum alone would be
    // read back as the classic one.
    return Values{settings.logStyle == CasterSettings::LogStyle::operatorLog
                      ? "operator"
                      : "console"};
  };
  return setting;
}

// Lists the settings in the order callers see them. The lowest value decides whether 0 is allowed:
// where the help gives 0 a meaning, such as status_port with "0: none", the range starts at 0,
// while source_port starts at 1 and so cannot be turned off.
std::vector<Setting> makeTable() {
  using S = CasterSettings;
  // Braced initialisation copies each Setting into the vector; that happens once, as settingTable
  // calls this a single time.
  return {
      number("source_port", "PORT", "TCP port sources log in on", &S::sourcePort,
             1, kHighestPort),
      number("client_port", "PORT", "TCP port rovers log in on", &S::clientPort,
             1, kHighestPort),
      bindAddresses(),
      number("max_clients", "N", "Rovers served at once", &S::maxClients, 1,
             kMostClients),
      filePath("clients_file",
               "Rover accounts, one user:hash line each (htpasswd); empty: the "
               "one account of CORVANEL_CLIENT_USER",
               &S::clientsFile),
      filePath("sources_file",
               "Mountpoints and their source passwords, one MOUNT:hash line "
               "each; empty: one source with CORVANEL_SOURCE_PASSWORD, any "
               "mountpoint (unless [[mountpoint]] tables relay others)",
               &S::sourcesFile),
      filePath("record_dir",
               "Folder each mountpoint's stream is recorded in, one file an "
               "hour (MOUNT/YYYY/MOUNT-YYYYMMDD-HH.rtcm3, UTC); empty: none",
               &S::recordDir, "DIR"),
      number("record_keep_days", "DAYS",
             "Days recorded files are kept; 0: for ever", &S::recordKeepDays, 0,
             kLongestKeep),
      number("record_queue_bytes", "BYTES",
             "What the recording holds in memory while the disk is slow",
             &S::recordQueueBytes, 65536, kLargestBuffer),
      filePath("state_dir",
               "Folder the caster keeps each account's usage in across restarts "
               "(usage.state); empty: since start only",
               &S::stateDir, "DIR"),
      flag("sourcetable_public",
           "Whether a sourcetable request without a login lists the mountpoints "
           "(with one, it lists those its account may use)",
           &S::sourcetablePublic),
      number("login_timeout_seconds", "S",
             "Time from connecting to a successful login",
             &S::loginTimeoutSeconds, 1, kLongestSeconds),
      number("source_quiet_seconds", "S",
             "Silence after which a new source's login replaces the source",
             &S::sourceQuietSeconds, 1, kLongestSeconds),
      number("rover_unacked_seconds", "S",
             "Time sent data may stay unacknowledged by a rover",
             &S::roverUnackedSeconds, 1, kLongestSeconds),
      number("send_timeout_seconds", "S",
             "Time a rover's queue may stay non-empty before the rover is dropped",
             &S::sendTimeoutSeconds, 1, kLongestSeconds),
      number("rover_queue_bytes", "BYTES",
             "What a rover has not taken yet, beyond its kernel buffer",
             &S::roverQueueBytes, 2048, kLargestBuffer),
      number("source_backlog_bytes", "BYTES",
             "What is kept of a source's stream while no rover is there",
             &S::sourceBacklogBytes, 0, kLargestBuffer),
      number("max_logins_per_side", "N",
             "Connections logging in at once on each side",
             &S::maxLoginsPerSide, 1, kMostLogins),
      number("max_logins_per_address", "N",
             "Connections logging in at once from one address on a side",
             &S::maxLoginsPerAddress, 1, kMostLogins),
      number("failed_tests_per_second", "N",
             "Failed login tests a second on each side",
             &S::failedTestsPerSecond, 1, kMostPerSecond),
      number("failed_tests_per_address_per_second", "N",
             "Failed login tests a second from one address on a side",
             &S::failedTestsPerAddressPerSecond, 1, kMostPerSecond),
      trustedProxies(),
      number("status_port", "PORT", "TCP port of the status page; 0: none",
             &S::statusPort, 0, kHighestPort),
      address("status_bind", "Address the status page listens on",
              &S::statusBind),
      number("tls_source_port", "PORT",
             "TCP port sources log in on over TLS; 0: none", &S::tlsSourcePort, 0,
             kHighestPort),
      number("tls_client_port", "PORT",
             "TCP port rovers log in on over TLS (2102 is usual); 0: none",
             &S::tlsClientPort, 0, kHighestPort),
      filePath("tls_certificate",
               "PEM certificate of the TLS ports, the full chain; read again on SIGHUP",
               &S::tlsCertificate),
      filePath("tls_key",
               "PEM private key of tls_certificate, readable by no one else; read "
               "again on SIGHUP",
               &S::tlsKey),
      flag("status_tls", "The status page over TLS, with tls_certificate",
           &S::statusTls),
      logStyle(),
  };
}

}  // namespace

// The reference stays valid until the program ends, so callers may keep pointers to entries.
// Nothing may depend on the table before the first call, which builds it.
const std::vector<Setting>& settingTable() {
  // A local static is initialised once even if several threads make the first call together.
  static const std::vector<Setting> table = makeTable();
  return table;
}

// Replaces every underscore, so tls_source_port becomes --tls-source-port. The two leading dashes
// hold none and stay as they are.
std::string optionName(const std::string& key) {
  std::string name = "--" + key;
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

}  // namespace corvanel
