/*
 * Covers the Windows side from access lists to passwords. Descriptors written as SDDL are turned
 * into a FileAccess and judged by the access rule. Then real files are written, first with the
 * rights their folder gives and later with a list for the running account alone, and loaded as
 * accounts or as a secret. SHA-512 crypt is the one hash kind accepted here, both in a file and in
 * the password check, and it is what hashPassword makes.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "caster/accounts/accounts_platform.h"
#include "caster/accounts/file_access_rule.h"
#include "net/security/file_access.h"

namespace corvanel {
namespace {

const std::string kCrewHash =
    "$6$pqySDTqMhezMC3uI$HZQR5gBqkz4/gsHwMshY/iRyZc8qQKbCuj4DxzLVW7LpCu068PQIsRxIwtpiDd0Pl."
    "3WSupUjY.M2d8z52KlP.";
// A well-formed hash of a kind refused here, used with its right password to show that the kind
// alone decides.
const std::string kYescrypt =
    "$y$j9T$Vc4OQpxx3vyCpuBRjjXMV0$s.HroD0gbNvLKk1lD/6g2LqIWURLCHDL4NEPwQknFg6";  // "tractor-pw"

// The system's reading of a descriptor written in SDDL, then the rule.
std::optional<std::string> problemOf(const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    // The failure has to be recorded here, since the empty result returned next also means "no
    // problem" and would satisfy some cases.
    ADD_FAILURE() << "not SDDL: " << sddl;
    return std::nullopt;
  }
  FileAccess access = fileAccessOf(descriptor);
  // The descriptor is freed before the rule runs, so FileAccess must hold copies and no pointers
  // into it.
  LocalFree(descriptor);
  return fileAccessProblem(access, RunningAccount{"S-1-5-21-1-2-3-1002", "OFFICE\\caster"},
                           "C:\\c.txt");
}

TEST(AccountsWindows, ReadsTheOwnerAndEntriesOfADescriptor) {
  // The tail shared by the refusals: inherited entries dropped, read for the caster's account,
  // full control for SYSTEM (S-1-5-18) and Administrators (S-1-5-32-544).
  const std::string mend =
      "; mend it with icacls \"C:\\c.txt\" /inheritance:r /grant:r \"OFFICE\\caster:R\" "
      "*S-1-5-18:F *S-1-5-32-544:F";
  struct Case {
    const char* sddl;
    std::optional<std::string> problem;
  };
  // The ID flag marks an inherited entry, which /inheritance:r takes away. Everyone's entry (WD)
  // is set on the file itself and would survive that, so its command gains a /remove. In the last
  // case IO makes the users' entry apply to children only, so it does not count.
  const Case cases[] = {
      {"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;SY)(A;;FA;;;BA)",
       std::nullopt},
      {"O:BAD:P(A;;FR;;;S-1-5-21-1-2-3-1002)(A;;FA;;;BA)", std::nullopt},
      {"O:BAD:(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)",
       "others may read or change it (BUILTIN\\Users)" + mend},
      {"O:BAD:(A;;GR;;;WD)",
       "others may read or change it (Everyone)" + mend +
           " && icacls \"C:\\c.txt\" /remove \"Everyone\""},
      {"O:BAD:(A;OICIIO;FA;;;BU)(A;;FA;;;BA)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sddl);
    EXPECT_EQ(problemOf(c.sddl), c.problem);
  }
  // A null DACL, built by hand: wine reads SDDL's NO_ACCESS_CONTROL as an
  // empty list instead.
  SECURITY_DESCRIPTOR open;
  ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
  // Present but null, which grants everyone full access; an empty list would grant nobody any. The
  // descriptor has no owner either, and reading it must cope with that.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
  EXPECT_EQ(fileAccessProblem(fileAccessOf(&open),
                              RunningAccount{"S-1-5-21-1-2-3-1002", "OFFICE\\caster"},
                              "C:\\c.txt"),
            "it has no access list, so everyone may read and change it" + mend);
}

// A file in the working directory, removed when the test ends. Which write method is used decides
// whether the loader accepts it.
class WindowsFile {
 public:
  explicit WindowsFile(const char* name) : path_(name) {}
  ~WindowsFile() { std::remove(path_.c_str()); }
  void write(const std::string& text) {
    // Binary mode keeps the line endings as given. The temporary stream closes at the end of the
    // statement, so the file is complete when the loader opens it.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }
  // As the icacls command of a refusal leaves it: a list of its own, not
  // inherited, for the caster's account alone. (Wine keeps such a list
  // only from a file's creation: it maps it to the file's mode.)
  void writeForOwnerOnly(const std::string& text) {
    // CREATE_NEW fails on an existing file, and a descriptor passed to CreateFile takes effect
    // only when the file is created.
    std::remove(path_.c_str());
    const std::string sddl = "D:P(A;;FA;;;" + runningAccount().sid + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
        sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE file = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // No longer needed once the file exists, and freed before the assertion so that a failure does
    // not leak it.
    LocalFree(descriptor);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    // Opened with no sharing, so the loader could not open the file until this handle is closed.
    CloseHandle(file);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(AccountsWindows, LoadsSha512HashesAndRefusesOtherKindsNamingIt) {
  WindowsFile file("accounts_windows_test_clients.txt");
  file.write("crew:" + kCrewHash + "\r\n");
  // Wine gives a new file an entry for Everyone, as a folder's inherited
  // entries for its users would on Windows.
  AccountsLoad load = loadAccountsFile(file.path());
  ASSERT_TRUE(load.error);
  // rfind from position 0 tests for a prefix. The account named after the parenthesis differs
  // between Wine and Windows, so it is left out.
  EXPECT_EQ(load.error->rfind(file.path() + ": others may read or change it (", 0), 0u)
      << *load.error;
  EXPECT_NE(load.error->find("icacls \"" + file.path() + "\" /inheritance:r"), std::string::npos)
      << *load.error;
  file.writeForOwnerOnly("crew:" + kCrewHash + "\r\n");
  load = loadAccountsFile(file.path());
  ASSERT_FALSE(load.error) << *load.error;
  ASSERT_EQ(load.accounts.size(), 1u);
  EXPECT_TRUE(passwordMatchesHash("crew-pw", load.accounts.at("crew")));
  EXPECT_FALSE(passwordMatchesHash("crew-px", load.accounts.at("crew")));

  file.writeForOwnerOnly("crew:" + kCrewHash + "\ntractor:" + kYescrypt + "\n");
  load = loadAccountsFile(file.path());
  ASSERT_TRUE(load.error);
  EXPECT_EQ(*load.error, file.path() +
                             ", line 2: only SHA-512 crypt hashes ($6$) can be checked on "
                             "Windows (make one with openssl passwd -6, or mkpasswd -m "
                             "sha-512 on Linux)");
  EXPECT_FALSE(passwordMatchesHash("tractor-pw", kYescrypt));
}

TEST(AccountsWindows, ReadsASecretFile) {
  WindowsFile file("accounts_windows_test_secret.txt");
  // The line ending is not part of the secret, so the value below comes back without it.
  file.writeForOwnerOnly("upstream-pw\r\n");
  SecretLoad load = loadSecretFile(file.path());
  ASSERT_FALSE(load.error) << *load.error;
  EXPECT_EQ(load.secret, "upstream-pw");
  SecretLoad missing = loadSecretFile("no-such-secret.txt");
  ASSERT_TRUE(missing.error);
  // Only the path is compared, as the rest is left to the system's wording.
  EXPECT_EQ(missing.error->rfind("no-such-secret.txt: ", 0), 0u) << *missing.error;
}

// hash-password makes the one kind Windows checks, each with a salt of its
// own.
TEST(AccountsWindows, MakesSha512HashesThatTheCheckAccepts) {
  HashMade made = hashPassword("tractor-pw");
  ASSERT_EQ(made.error, std::nullopt) << *made.error;
  EXPECT_EQ(made.hash.rfind("$6$", 0), 0u) << made.hash;
  EXPECT_TRUE(passwordMatchesHash("tractor-pw", made.hash));
  EXPECT_FALSE(passwordMatchesHash("tractor-px", made.hash));
  // The same password hashed twice gives different text, since the salt is drawn anew.
  EXPECT_NE(hashPassword("tractor-pw").hash, made.hash);
}

}  // namespace
}  // namespace corvanel
