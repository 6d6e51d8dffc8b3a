/*
 * Tests the access rule on lists built by hand, without touching a file or the system. An entry
 * counts against the file when it allows reading or changing it to someone other than the owner,
 * SYSTEM, Administrators or the caster's account. The answer is empty when there is none, and
 * otherwise names the others and gives an icacls command fitted to how their entries got there.
 */
#include <gtest/gtest.h>

#include "caster/accounts/file_access_rule.h"

namespace corvanel {
namespace {

using namespace access_right;

const RunningAccount kCaster{"S-1-5-21-7-1002", "OFFICE\\caster"};
// Not the caster's account, so the cases show that owner and caster are each accepted in their own
// right.
constexpr const char* kOwner = "S-1-5-21-7-1001";
constexpr std::uint32_t kFullControl = 0x001f01ff;
constexpr std::uint32_t kReadAndExecute = 0x001200a9;

// Inherited unless told otherwise, as a folder's entries are. The flag decides the advice:
// /inheritance:r clears inherited entries, while one set on the file needs its own /remove.
AccessEntry allow(const char* sid, const char* name, std::uint32_t mask, bool inherited = true) {
  AccessEntry entry;
  entry.sid = sid;
  entry.name = name;
  entry.mask = mask;
  entry.inherited = inherited;
  return entry;
}

const std::string kMend =
    "mend it with icacls \"C:\\Corvanel\\clients.txt\" /inheritance:r /grant:r "
    "\"OFFICE\\caster:R\" *S-1-5-18:F *S-1-5-32-544:F";

TEST(FileAccessRule, RefusesAFileOthersMayReadOrChange) {
  const AccessEntry owner = allow(kOwner, "OFFICE\\anna", kFullControl);
  const AccessEntry system = allow(kSystemSid, "NT AUTHORITY\\SYSTEM", kFullControl);
  const AccessEntry admins = allow(kAdministratorsSid, "BUILTIN\\Administrators", kFullControl);
  // Set on the file itself, as the suggested command would leave it.
  const AccessEntry caster = allow(kCaster.sid.c_str(), "OFFICE\\caster", kReadAndExecute, false);
  const AccessEntry users = allow("S-1-5-32-545", "BUILTIN\\Users", kReadAndExecute);
  const AccessEntry everyone = allow("S-1-1-0", "Everyone", kGenericRead, false);
  // Differs from the allowing entry in this one flag, so the deny case turns on nothing else.
  AccessEntry usersDenied = users;
  usersDenied.allows = false;
  AccessEntry forChildren = users;
  forChildren.inheritOnly = true;
  struct Case {
    const char* name;
    std::vector<AccessEntry> entries;
    std::optional<std::string> problem;
  };
  // Among the several others, Users is listed twice but named once, in order of first appearance.
  // Two of the three are inherited, so /remove names Everyone alone. kWriteDac counts as changing
  // the file because its holder could grant themselves the rest. The mask 0x00100080 holds neither
  // a read nor a write of the content, so it passes.
  const Case cases[] = {
      {"the owner alone", {owner}, std::nullopt},
      {"owner, system, administrators and the caster's account",
       {owner, system, admins, caster}, std::nullopt},
      {"an empty list: nobody but the owner, who may change it", {}, std::nullopt},
      {"a folder's default: its users may read",
       {owner, system, admins, users},
       "others may read or change it (BUILTIN\\Users); " + kMend},
      {"read through a generic right, set on the file",
       {owner, everyone},
       "others may read or change it (Everyone); " + kMend +
           " && icacls \"C:\\Corvanel\\clients.txt\" /remove \"Everyone\""},
      {"several others, each named once",
       {users, allow("S-1-5-11", "NT AUTHORITY\\Authenticated Users", kWriteData), users,
        everyone},
       "others may read or change it (BUILTIN\\Users, NT AUTHORITY\\Authenticated Users and "
       "Everyone); " + kMend + " && icacls \"C:\\Corvanel\\clients.txt\" /remove \"Everyone\""},
      {"a right to change its access list is as bad",
       {allow("S-1-5-32-545", "BUILTIN\\Users", kWriteDac)},
       "others may read or change it (BUILTIN\\Users); " + kMend},
      {"rights that neither read nor change it (attributes, synchronize)",
       {owner, allow("S-1-5-32-545", "BUILTIN\\Users", 0x00100080)}, std::nullopt},
      {"an entry for files made in it later does not apply to it",
       {owner, forChildren}, std::nullopt},
      // Windows weighs a deny by its place in the list; not weighing it
      // can only refuse a file that was safe, never pass an open one.
      {"a deny does not outweigh an allow", {usersDenied, users},
       "others may read or change it (BUILTIN\\Users); " + kMend},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case and left with its default of having a list, so the case with no
    // entries means an empty list, not a missing one.
    FileAccess access;
    access.ownerSid = kOwner;
    access.entries = c.entries;
    EXPECT_EQ(fileAccessProblem(access, kCaster, "C:\\Corvanel\\clients.txt"), c.problem);
  }
}

TEST(FileAccessRule, RefusesAFileWithoutAnAccessList) {
  FileAccess access;
  access.ownerSid = kOwner;
  // The opposite of an empty list: with none at all Windows lets everyone in, so the file is
  // refused though no entry names anybody.
  access.hasDacl = false;
  // There is nobody to /remove here, so the command is the plain one.
  EXPECT_EQ(fileAccessProblem(access, kCaster, "C:\\Corvanel\\clients.txt"),
            "it has no access list, so everyone may read and change it; " + kMend);
  // Where the caster's account cannot be named, the command names the
  // operator's, who runs it.
  EXPECT_EQ(fileAccessProblem(access, RunningAccount{}, "s.txt"),
            std::string("it has no access list, so everyone may read and change it; mend it "
                        "with icacls \"s.txt\" /inheritance:r /grant:r \"%USERNAME%:R\" "
                        "*S-1-5-18:F *S-1-5-32-544:F"));
}

}  // namespace
}  // namespace corvanel
