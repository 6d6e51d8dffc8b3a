// The advice given when a container's secret cannot be used.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "net/files/secret_files.h"

namespace corvanel {
namespace {

TEST(SecretFiles, AdvisesOnlyOnAContainersSecretTheCasterMayNotRead) {
  struct Case {
    const char* path;
    int error;
    bool advised;
  };
  const Case cases[] = {
      {"/run/secrets/clients", EACCES, true},
      {"/run/secrets/tls/key.pem", EACCES, true},
      // Not a container's secret: the reason alone, as before.
      {"/etc/corvanel/clients", EACCES, false},
      {"/run/secretsclients", EACCES, false},
      {"run/secrets/clients", EACCES, false},
      // Missing is not a matter of owner or mode.
      {"/run/secrets/clients", ENOENT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string expected = std::strerror(c.error);
    if (c.advised) expected += mountedSecretAdvice();
    EXPECT_EQ(openProblem(c.path, c.error), expected);
    EXPECT_EQ(isMountedSecret(c.path), c.advised || c.error == ENOENT);
  }
}

TEST(SecretFiles, AdviceNamesTheCastersOwnUser) {
  const std::string uid = std::to_string(::geteuid());
  const std::string advice = mountedSecretAdvice();
  EXPECT_NE(advice.find("--secret NAME,uid=" + uid + ",mode=0400"), std::string::npos) << advice;
  EXPECT_NE(advice.find("chown " + uid + " and chmod 600"), std::string::npos) << advice;
}

}  // namespace
}  // namespace corvanel
