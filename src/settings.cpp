#include "settings.h"

namespace corvanel {

std::optional<std::string> credentialProblem(const std::string& value,
                                             bool isUserName) {
  if (value.empty()) return std::string("is empty");
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      return std::string("contains a control character");
    // Basic credentials split at the first colon, so a user name with one
    // could never log in.
    if (isUserName && c == ':') return std::string("contains ':'");
  }
  return std::nullopt;
}

std::optional<std::string> loadCredentials(CasterSettings& settings,
                                           const CredentialSources& sources) {
  struct Wanted {
    const char* variable;
    const char* prompt;
    bool isUserName;
    std::string* target;
  };
  const Wanted wanted[] = {
      {kSourcePasswordVariable, "Source password: ", false,
       &settings.sourcePassword},
      {kClientUserVariable, "Client user name: ", true, &settings.clientUser},
      {kClientPasswordVariable, "Client password: ", false,
       &settings.clientPassword},
  };
  for (const Wanted& item : wanted) {
    std::optional<std::string> value = sources.environment(item.variable);
    if (!value || value->empty()) {
      value = sources.ask ? sources.ask(item.prompt, !item.isUserName)
                          : std::nullopt;
      if (!value) return std::string(item.variable) + " is not set";
    }
    if (auto problem = credentialProblem(*value, item.isUserName))
      return std::string(item.variable) + " " + *problem;
    *item.target = *value;
  }
  return std::nullopt;
}

}  // namespace corvanel
