#include "settings.h"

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

std::optional<std::string> loadCredentials(CasterSettings& settings,
                                           const CredentialSources& sources) {
  struct Wanted {
    const char* variable;
    const char* prompt;
    CredentialKind kind;
    std::string* target;
  };
  const Wanted wanted[] = {
      {kSourcePasswordVariable, "Source password: ",
       CredentialKind::sourcePassword, &settings.sourcePassword},
      {kClientUserVariable, "Client user name: ", CredentialKind::clientUser,
       &settings.clientUser},
      {kClientPasswordVariable, "Client password: ",
       CredentialKind::clientPassword, &settings.clientPassword},
  };
  for (const Wanted& item : wanted) {
    std::optional<std::string> value = sources.environment(item.variable);
    if (!value || value->empty()) {
      value = sources.ask ? sources.ask(item.prompt,
                                        item.kind != CredentialKind::clientUser)
                          : std::nullopt;
      if (!value) return std::string(item.variable) + " is not set";
    }
    if (auto problem = credentialProblem(*value, item.kind))
      return std::string(item.variable) + " " + *problem;
    *item.target = *value;
  }
  return std::nullopt;
}

}  // namespace corvanel
