// The values the caster runs with, and where the operator's credentials
// come from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvanel {

constexpr const char* kVersion = "0.1.1";

struct CasterSettings {
  std::uint16_t sourcePort = 1102;
  std::uint16_t clientPort = 1103;
  int listenBacklog = 5;
  int recvChunkSize = 2048;
  std::uint8_t socketVersionMajor = 2;
  std::uint8_t socketVersionMinor = 2;
  // A peer that has not logged in this long after its accept is dropped, so
  // an idle or half-sent connection cannot hold a side's only slot.
  int loginTimeoutSeconds = 30;
  // A rover that takes no data for this long is dropped, so the source is
  // never held up longer than that.
  int sendTimeoutSeconds = 30;
  std::string sourcePassword;
  std::string clientUser;
  std::string clientPassword;
};

// Environment variables the credentials are read from.
constexpr const char* kSourcePasswordVariable = "CORVANEL_SOURCE_PASSWORD";
constexpr const char* kClientUserVariable = "CORVANEL_CLIENT_USER";
constexpr const char* kClientPasswordVariable = "CORVANEL_CLIENT_PASSWORD";

enum class CredentialKind { sourcePassword, clientUser, clientPassword };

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

// Fills the three credentials of the settings. Returns one line for
// standard error per variable that is not set, empty or unusable, in the
// order above, so the operator can mend them all at once; nothing when all
// three can be used. No line contains a credential.
std::vector<std::string> loadCredentials(CasterSettings& settings,
                                         const CredentialSources& sources);

}  // namespace corvanel
