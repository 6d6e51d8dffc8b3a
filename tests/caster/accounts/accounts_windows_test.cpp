#include <gtest/gtest.h>

#include <sstream>

#include "caster/accounts/accounts_platform.h"
#include "caster/caster.h"

namespace corvanel {
namespace {

TEST(AccountsWindows, AClientsFileIsRefusedAtStart) {
  CasterSettings settings;
  settings.sourcePort = 0;
  settings.clientPort = 0;
  settings.clientsFile = "clients.txt";
  std::ostringstream out;
  std::ostringstream errors;
  Caster caster(settings, out, errors);
  EXPECT_EQ(caster.open(), 2);
  EXPECT_EQ(errors.str(),
            "corvanel: clients_file clients.txt: a clients file is not supported on Windows "
            "(crypt(3) hashes need libxcrypt, which has no Windows build "
            "here); use CORVANEL_CLIENT_USER and CORVANEL_CLIENT_PASSWORD\n");
}

TEST(AccountsWindows, ASourcesFileIsRefusedAtStart) {
  CasterSettings settings;
  settings.sourcePort = 0;
  settings.clientPort = 0;
  settings.sourcesFile = "sources.txt";
  std::ostringstream out;
  std::ostringstream errors;
  Caster caster(settings, out, errors);
  EXPECT_EQ(caster.open(), 2);
  EXPECT_EQ(errors.str(),
            "corvanel: sources_file sources.txt: a sources file is not supported on Windows "
            "(crypt(3) hashes need libxcrypt, which has no Windows build "
            "here); use CORVANEL_SOURCE_PASSWORD for the one source\n");
  EXPECT_EQ(out.str(), "") << "refused before any listener opens";
}

// Until Windows has a hash of its own, hash-password says so and prints
// nothing.
TEST(AccountsWindows, NoHashIsMadeYet) {
  HashMade made = hashPassword("tractor-pw");
  EXPECT_EQ(made.hash, "");
  ASSERT_NE(made.error, std::nullopt);
  EXPECT_NE(made.error->find("not supported on Windows yet"), std::string::npos);
}

}  // namespace
}  // namespace corvanel
