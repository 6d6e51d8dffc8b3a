/*
 * Feeds accounts and sources text straight to the parsers, with no file on disk, and checks both
 * halves of the result: the name-to-hash map and the list of errors with their line and reason. In
 * these cases one bad line is enough to leave the map empty, so a caller never sees half a file.
 * The pieces around the parser are tested as plain functions too: the optional hash check passed
 * in by the caller, the rule on file modes, and the wording that turns errors into one message.
 */
#include "caster/accounts/accounts_file.h"

#include "protocol/mountpoint_name.h"

#include <gtest/gtest.h>

#include <string>

namespace corvanel {
namespace {

// Made with the tools an operator uses, for the passwords named.
const std::string kYescrypt =  // mkpasswd -m yescrypt, "tractor-pw"
    "$y$j9T$Vc4OQpxx3vyCpuBRjjXMV0$s.HroD0gbNvLKk1lD/6g2LqIWURLCHDL4NEPwQknFg6";
const std::string kBcrypt =  // htpasswd -B, "drone-pw"
    "$2y$05$YiTxwThjClrHPtjbn6VkpeLl/bnmNQTft8MA3Eo5cwypV7m6YYeOu";
// 106 characters in all: 3 for the prefix, 16 of salt, a '$' and 86 of digest. The "too long" case
// below adds 300 to it and expects 406 in the message, so another hash here changes that text.
const std::string kSha512 =  // openssl passwd -6, "crew-pw"
    "$6$Z.qcf9ybQfk/OEIk$VttvAEj28j17u9nxfI.BPXsm1v6M0OaafM0sdtYuWKkY788Qbl"
    "ELU0p/Ep08Sq1VRG1Asbn/Hoc0w2s4Apbsr.";

TEST(AccountsFile, ReadsAccountsBetweenCommentsAndBlankLines) {
  const std::string text = "# the farm's rovers\n"
                           "\n"
                           "tractor:" + kYescrypt + "\n"
                           "   \t\n"
                           "drone:" + kBcrypt + "\r\n"  // edited on Windows
                           "crew-1:" + kSha512;         // no final line feed
  AccountsParse parse = parseAccounts(text);
  // The text after << is evaluated only when the assertion fails, so front() is not called on an
  // empty list.
  ASSERT_TRUE(parse.errors.empty()) << parse.errors.front().reason;
  // Compares the whole map, so a carriage return left on drone's hash or a comment taken for an
  // account would fail here as well.
  EXPECT_EQ(parse.accounts, (Accounts{{"tractor", kYescrypt},
                                      {"drone", kBcrypt},
                                      {"crew-1", kSha512}}));
  // A Windows editor's byte-order mark is not part of the first name.
  AccountsParse marked = parseAccounts("\xEF\xBB\xBFtractor:" + kYescrypt + "\r\n");
  ASSERT_TRUE(marked.errors.empty()) << marked.errors.front().reason;
  EXPECT_EQ(marked.accounts, (Accounts{{"tractor", kYescrypt}}));
  // A file without accounts is valid: neither empty text nor a lone comment counts as an error.
  EXPECT_TRUE(parseAccounts("").accounts.empty());
  EXPECT_TRUE(parseAccounts("# nobody yet\n").errors.empty());
}

// One fault per case, so the reason shows which rule caught it. A fault in the user or the colon
// gives the form's reason, a fault in the password field gives the hash's.
TEST(AccountsFile, NamesTheFirstBadLineAndWhy) {
  const std::string notUserHash = "not user:hash";
  const std::string notHashed =
      "the password is plain text or an unknown or weak hash (use mkpasswd -m "
      "yescrypt, htpasswd -B or openssl passwd -6)";
  struct Case {
    const char* name;
    std::string text;
    // Counted from 1, with comments and blank lines included, so that it matches what an editor
    // shows.
    std::size_t line;
    std::string reason;
  };
  const Case cases[] = {
      {"no colon", "# c\ntractor " + kYescrypt + "\n", 2, notUserHash},
      {"no user", ":" + kYescrypt + "\n", 1, notUserHash},
      {"no hash", "tractor:\n", 1, notUserHash},
      {"blank in the user", "trac tor:" + kYescrypt + "\n", 1, notUserHash},
      {"control character in the user", "trac\x01tor:" + kYescrypt, 1, notUserHash},
      {"plain text", "tractor:tractor-pw\n", 1, notHashed},
      {"plain text that starts like a hash", "tractor:$y$\n", 1, notHashed},
      {"MD5 from htpasswd's default", "x:$apr1$3PRp/Djj$xYtacXygipIdB76na2uNy0", 1,
       notHashed},
      {"MD5 crypt", "x:$1$dsJ2kI2F$FLfqSzD9jo/RZIVYRZ1LJ0", 1, notHashed},
      {"DES crypt", "x:abJnggxhB/yWI", 1, notHashed},
      {"blank inside the hash", "tractor:" + kYescrypt + " \n", 1, notHashed},
      {"a third field", "tractor:" + kSha512 + ":1000\n", 1, notHashed},
      // Longer than any crypt hash, though in its alphabet; a 10 MB one
      // would slow every unknown user's test.
      {"a hash field too long", "drone:" + kBcrypt + "\ntractor:" + kSha512 +
                                    std::string(300, 'a') + "\n",
       2, "the hash is 406 characters long, longer than any crypt hash"},
      {"duplicate user",
       "tractor:" + kYescrypt + "\n\ndrone:" + kBcrypt + "\ntractor:" + kSha512,
       4, "user tractor again (first on line 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountsParse parse = parseAccounts(c.text);
    // Must stop the test here, since front() on an empty list is undefined. The cases after a
    // failing one are then not run.
    ASSERT_EQ(parse.errors.size(), 1u);
    EXPECT_EQ(parse.errors.front().line, c.line);
    EXPECT_EQ(parse.errors.front().reason, c.reason);
    // The good lines go too: drone before the overlong hash, and the first tractor before its
    // duplicate.
    EXPECT_TRUE(parse.accounts.empty());
  }
}

// The sources file has the same form and rules, with a mountpoint name
// for the key.
TEST(SourcesFile, DeclaresMountpointsAndNamesTheFirstBadLine) {
  // The second name uses a digit and all three punctuation marks a mountpoint name may hold; the
  // blank line and the Windows line ending are skipped as in an accounts file.
  AccountsParse parse = parseSources("# bases\nFARM:" + kYescrypt +
                                     "\n\nfar_field-2.b:" + kBcrypt + "\r\n");
  ASSERT_TRUE(parse.errors.empty()) << parse.errors.front().reason;
  EXPECT_EQ(parse.accounts, (Accounts{{"FARM", kYescrypt}, {"far_field-2.b", kBcrypt}}));

  const std::string notAName =
      "not a mountpoint name (1 to 100 letters, digits, '.', '_' and '-')";
  struct Case {
    const char* name;
    std::string text;
    std::size_t line;
    std::string reason;
  };
  // The form is checked before the name, so a missing colon or hash gives the shorter reason. The
  // non-ASCII literal is split in two because 'f' is a hex digit and would otherwise be read as
  // part of the \xb6 escape.
  const Case cases[] = {
      {"no colon", "FARM " + kYescrypt + "\n", 1, "not mountpoint:hash"},
      {"no hash", "FARM:\n", 1, "not mountpoint:hash"},
      {"leading slash", "/FARM:" + kYescrypt + "\n", 1, notAName},
      {"blank", "FA RM:" + kYescrypt + "\n", 1, notAName},
      {"non-ASCII", "H\xc3\xb6" "f:" + kYescrypt + "\n", 1, notAName},
      {"101 characters", std::string(101, 'M') + ":" + kYescrypt + "\n", 1, notAName},
      {"plain text", "FARM:secret\n", 1,
       "the password is plain text or an unknown or weak hash (use mkpasswd -m "
       "yescrypt, htpasswd -B or openssl passwd -6)"},
      {"duplicate", "FARM:" + kYescrypt + "\nFARM:" + kBcrypt + "\n", 2,
       "mountpoint FARM again (first on line 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountsParse bad = parseSources(c.text);
    ASSERT_EQ(bad.errors.size(), 1u);
    EXPECT_EQ(bad.errors.front().line, c.line);
    EXPECT_EQ(bad.errors.front().reason, c.reason);
  }
  // The longest name allowed; with the 101-character case above it pins the limit from both sides.
  EXPECT_TRUE(isMountpointName(std::string(100, 'M')));
  // Case matters: these are two mountpoints.
  EXPECT_TRUE(parseSources("farm:" + kYescrypt + "\nFARM:" + kBcrypt + "\n").errors.empty());
}

TEST(AccountsFile, AsksTheHashCheckAboutEveryHashItsFormAllows) {
  std::string refused;
  // The second argument is asked after a hash has passed the parser's own form rules. Returning
  // nothing accepts the hash, returning text refuses the line with that text as its reason.
  AccountsParse parse = parseAccounts(
      "tractor:" + kYescrypt + "\ndrone:" + kBcrypt + "\n",
      [&refused](std::string_view hash) -> std::optional<std::string> {
        if (hash.substr(0, 4) != "$2y$") return std::nullopt;
        // Copied, because the text being parsed is a temporary that is gone before the comparison
        // at the end of the test.
        refused = std::string(hash);
        return "not on this platform";
      });
  ASSERT_EQ(parse.errors.size(), 1u);
  EXPECT_EQ(parse.errors.front().line, 2u);
  // The check's own reason, which names what the platform takes instead.
  EXPECT_EQ(parse.errors.front().reason, "not on this platform");
  EXPECT_EQ(refused, kBcrypt);
}

TEST(AccountsFile, RefusesModesThatLetOthersReadOrChangeIt) {
  struct Case {
    unsigned mode;
    bool refused;
  };
  // Modes carry the file type as stat reports it: 0100000 marks a regular file. The group may read
  // (0640) but not write (0660), and everyone else may do neither, so 0602 and 0604 are both
  // refused.
  const Case cases[] = {{0100600, false}, {0100400, false}, {0100640, false},
                        {0100660, true},  {0100644, true},  {0100602, true},
                        {0100604, true},  {0100666, true}};
  for (const Case& c : cases) {
    // Printed in decimal: a failure for 0100644 shows up as 33188.
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(permissionProblem(c.mode).has_value(), c.refused);
  }
  // The message gives the permission bits alone, without the file type.
  EXPECT_EQ(permissionProblem(0100644),
            "others may read or change it (mode 0644); chmod 600 or 640 it");
}

// A file with several bad lines names every one at once, and none of its
// good lines is taken.
TEST(AccountsFile, NamesEveryBadLineAtOnce) {
  AccountsParse parse = parseAccounts("tractor:" + kYescrypt +
                                      "\ndrone\n# note\nsurvey:secret\ntractor:" +
                                      kBcrypt + "\n");
  EXPECT_TRUE(parse.accounts.empty());
  ASSERT_EQ(parse.errors.size(), 3u);
  EXPECT_EQ(parse.errors[0].line, 2u);
  EXPECT_EQ(parse.errors[1].line, 4u);
  EXPECT_EQ(parse.errors[2].line, 5u);
  // The path comes once, then the errors in line order, parted by semicolons.
  EXPECT_EQ(describeAccountsErrors("clients", parse.errors),
            "clients, line 2: not user:hash; line 4: the password is plain text or an "
            "unknown or weak hash (use mkpasswd -m yescrypt, htpasswd -B or openssl "
            "passwd -6); line 5: user tractor again (first on line 1)");

  std::string many;
  for (int i = 0; i < 12; ++i) many += "x\n";
  const std::string described = describeAccountsErrors("clients", parseAccounts(many).errors);
  EXPECT_NE(described.find("; line 10: not user:hash; and 2 more bad lines"),
            std::string::npos)
      << described;
}

TEST(AccountsFile, DescribesAnErrorWithItsPathAndLine) {
  EXPECT_EQ(describeAccountsError("/etc/corvanel/clients", {3, "not user:hash"}),
            "/etc/corvanel/clients, line 3: not user:hash");
  EXPECT_EQ(describeAccountsError("clients", {0, "No such file or directory"}),
            "clients: No such file or directory");
}

}  // namespace
}  // namespace corvanel
