// Where the operator's credentials come from.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "caster/caster_settings.h"

namespace corvanel {

// Environment variables the credentials are read from.
constexpr const char* kSourcePasswordVariable = "CORVANEL_SOURCE_PASSWORD";
constexpr const char* kClientUserVariable = "CORVANEL_CLIENT_USER";
constexpr const char* kClientPasswordVariable = "CORVANEL_CLIENT_PASSWORD";
// Asked for only when the status listener is on and bound off loopback.
constexpr const char* kStatusPasswordVariable = "CORVANEL_STATUS_PASSWORD";

enum class CredentialKind { sourcePassword, clientUser, clientPassword, statusPassword };

// Why a credential value cannot be used, or nothing when it can.
std::optional<std::string> credentialProblem(const std::string& value,
                                             CredentialKind kind);

struct CredentialSources {
  // Returns the variable's value, or nothing when it is not set.
  std::function<std::optional<std::string>(const char* name)> environment;
  // Asks the operator at the terminal (without echo for secrets); nothing
  // when there is no terminal to ask at.
  std::function<std::optional<std::string>(const std::string& prompt,
                                           bool secret)>
      ask;
};

// Fills the three credentials of the settings (four when the status
// listener is on and bound off loopback). Returns one line for
// standard error per variable that is not set, empty or unusable, in the
// order above, so the operator can mend them all at once; nothing when all
// three can be used. No line contains a credential. With a clients file,
// the two rover variables may both be left out.
std::vector<std::string> loadCredentials(CasterSettings& settings,
                                         const CredentialSources& sources);

}  // namespace corvanel
