#include "app/settings/settings.h"

#include <algorithm>

#include "caster/status/status_http.h"

namespace corvanel {

std::optional<std::string> credentialProblem(const std::string& value,
                                             CredentialKind kind) {
  if (value.empty()) return std::string("is empty");
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      return std::string("contains a control character");
    // Basic credentials split at the first colon, so a user name with one
    // could never log in.
    if (kind == CredentialKind::clientUser && c == ':')
      return std::string("contains ':'");
    // The source sends its password as one blank-separated field of its
    // SOURCE line, so a password with a blank could never match.
    if (kind == CredentialKind::sourcePassword && c == ' ')
      return std::string("contains a blank");
  }
  return std::nullopt;
}

std::vector<std::string> loadCredentials(CasterSettings& settings,
                                         const CredentialSources& sources) {
  struct Wanted {
    const char* variable;
    const char* prompt;
    CredentialKind kind;
    std::string* target;
  };
  std::vector<Wanted> wanted = {
      {kSourcePasswordVariable, "Source password: ",
       CredentialKind::sourcePassword, &settings.sourcePassword},
      {kClientUserVariable, "Client user name: ", CredentialKind::clientUser,
       &settings.clientUser},
      {kClientPasswordVariable, "Client password: ",
       CredentialKind::clientPassword, &settings.clientPassword},
  };
  // With a clients file the environment's rover account is optional:
  // without both of its variables, rovers log in with the file's accounts.
  auto unset = [&sources](const char* name) {
    std::optional<std::string> value = sources.environment(name);
    return !value || value->empty();
  };
  const bool fileAccountsOnly = !settings.clientsFile.empty() &&
                                unset(kClientUserVariable) &&
                                unset(kClientPasswordVariable);
  // Anyone who can reach an address off loopback could read the page.
  if (statusNeedsPassword(settings.statusPort, settings.statusBind))
    wanted.push_back({kStatusPasswordVariable, "Status password (user admin): ",
                      CredentialKind::statusPassword, &settings.statusPassword});
  const bool relaysOnly =
      !settings.mountpoints.empty() &&
      std::all_of(settings.mountpoints.begin(), settings.mountpoints.end(),
                  [](const MountpointSettings& table) { return table.relayed(); });
  std::vector<std::string> problems;
  for (const Wanted& item : wanted) {
    const bool roverAccount = item.kind == CredentialKind::clientUser ||
                              item.kind == CredentialKind::clientPassword;
    if (fileAccountsOnly && roverAccount) continue;
    // Each declared mountpoint has its own password in the sources file; a
    // caster that only relays others' streams takes no base.
    if ((!settings.sourcesFile.empty() || relaysOnly) &&
        item.kind == CredentialKind::sourcePassword)
      continue;
    std::optional<std::string> value = sources.environment(item.variable);
    // An answer at the terminal stands in for a missing or empty variable;
    // without one, what is reported is the variable's own state.
    if ((!value || value->empty()) && sources.ask) {
      if (std::optional<std::string> typed = sources.ask(
              item.prompt, item.kind != CredentialKind::clientUser))
        value = typed;
    }
    const std::string variable = item.variable;
    if (!value) {
      problems.push_back(variable + " is not set");
    } else if (std::optional<std::string> problem =
                   credentialProblem(*value, item.kind)) {
      problems.push_back(variable + " " + *problem);
    } else {
      *item.target = *value;
    }
  }
  return problems;
}

}  // namespace corvanel
