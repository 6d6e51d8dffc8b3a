/*
 * Runs the POSIX side against the real libxcrypt and real files. The fixture's hashes go through
 * the password check, the project's own SHA-512 crypt is compared with crypt_rn over many inputs,
 * and the loader is given files that differ in mode and content. A load gives either accounts or
 * one error that starts with the path.
 */
#include <gtest/gtest.h>

#include "caster/accounts/accounts_fixture.h"
#include "caster/accounts/accounts_platform.h"
#include "caster/accounts/sha512_crypt.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace corvanel {
namespace {

using testing::AccountsFile;

TEST(AccountsPosix, ChecksPasswordsAgainstEachHashKind) {
  struct Case {
    const char* name;
    const std::string& hash;
    const char* right;
  };
  const Case cases[] = {{"yescrypt", testing::kTractorHash, "tractor-pw"},
                        {"bcrypt", testing::kDroneHash, "drone-pw"},
                        {"SHA-512", testing::kCrewHash, "crew-pw"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(passwordMatchesHash(c.right, c.hash));
    // One character too many must fail, which a comparison of prefixes would let through; so must
    // the empty password.
    EXPECT_FALSE(passwordMatchesHash(std::string(c.right) + "x", c.hash));
    EXPECT_FALSE(passwordMatchesHash("", c.hash));
  }
  // A hash libxcrypt cannot read fails every password, including the text
  // crypt returns for its failures.
  EXPECT_FALSE(passwordMatchesHash("*0", "*0"));
  EXPECT_FALSE(passwordMatchesHash("pw", "$y$"));
}

// The Windows build's SHA-512 crypt, run here over OpenSSL's SHA-512, against
// libxcrypt's: every password length around the digest's 64 bytes and the
// bit loop's turns, every salt length up to past the 16 that count.
TEST(AccountsPosix, OwnSha512CryptGivesLibxcryptsHashes) {
  // crypt_data is tens of kilobytes, so it lives on the heap, and one object serves all 72 pairs
  // of lengths.
  auto data = std::make_unique<crypt_data>();
  for (std::size_t length : {0u, 1u, 2u, 3u, 15u, 63u, 64u, 65u, 127u, 128u, 129u, 300u}) {
    for (std::size_t saltLength : {1u, 8u, 15u, 16u, 17u, 24u}) {
      std::string password;
      // Gives bytes from 0x21 to 0xfe: never a zero, which would end the C string crypt_rn reads,
      // but often above 0x7f, where a signed char could go wrong. For i = 3 and a salt of 8 it is
      // 0x21 + 119 = 0x98.
      for (std::size_t i = 0; i < length; ++i)
        password.push_back(static_cast<char>(0x21 + (i * 37 + saltLength) % 0xde));
      // 1000 is the lowest round count the scheme takes, which keeps the many hashes quick. Salts
      // of 17 and 24 must give what libxcrypt gives after cutting them to 16.
      std::string setting = "$6$rounds=1000$" +
                            std::string("0123456789./abcdefghijklmnopqrstuvwxyz").substr(0, saltLength);
      SCOPED_TRACE(std::to_string(length) + " " + setting);
      // Cleared before each call, so no state from the previous hash can reach this one.
      std::memset(data.get(), 0, sizeof *data);
      const char* theirs = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof *data);
      // crypt_rn returns null on failure, and building a string from null is undefined.
      ASSERT_NE(theirs, nullptr);
      EXPECT_EQ(sha512Crypt(password, setting), std::string(theirs));
    }
  }
}

TEST(AccountsPosix, LoadsAFileOnlyItsOwnerMayChange) {
  AccountsFile file;
  // 0640 is the widest mode accepted: the group may read the file.
  file.write("tractor:" + testing::kTractorHash + "\ndrone:" + testing::kDroneHash + "\n",
             0640);
  AccountsLoad load = loadAccountsFile(file.path());
  ASSERT_FALSE(load.error) << *load.error;
  EXPECT_EQ(load.accounts.size(), 2u);

  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    std::string error;  // after the path
  };
  const Case cases[] = {
      {"readable by all", "tractor:" + testing::kTractorHash + "\n", 0644,
       ": others may read or change it (mode 0644); chmod 600 or 640 it"},
      {"writable by the group", "tractor:" + testing::kTractorHash + "\n", 0660,
       ": others may read or change it (mode 0660); chmod 600 or 640 it"},
      {"bad line", "# c\ntractor:tractor-pw\n", 0600,
       ", line 2: the password is plain text or an unknown or weak hash (use "
       "mkpasswd -m yescrypt, htpasswd -B or openssl passwd -6)"},
      // libxcrypt's own check: Debian's counts SHA-256 crypt as legacy.
      {"a method libxcrypt calls legacy", "x:$5$abc$def\n",
       0600,
       ", line 1: the password is plain text or an unknown or weak hash (use "
       "mkpasswd -m yescrypt, htpasswd -B or openssl passwd -6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the file and its mode together, so nothing of the previous case is left when it is
    // loaded.
    file.write(c.text, c.mode);
    load = loadAccountsFile(file.path());
    ASSERT_TRUE(load.error);
    EXPECT_EQ(*load.error, file.path() + c.error);
    EXPECT_TRUE(load.accounts.empty());
  }
  // The system's own text for a missing file follows the path.
  load = loadAccountsFile(file.path() + ".missing");
  ASSERT_TRUE(load.error);
  EXPECT_EQ(*load.error, file.path() + ".missing: No such file or directory");
  // The file type is judged before the mode: /tmp is usually open to all, yet the reason given is
  // that it is not a regular file.
  load = loadAccountsFile("/tmp");
  ASSERT_TRUE(load.error);
  EXPECT_EQ(*load.error, "/tmp: not a regular file");
}

}  // namespace
}  // namespace corvanel
