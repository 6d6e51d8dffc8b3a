/*
 * Checks SHA-512 password hashing against known hashes, then the recognition of whole hashes and
 * the making of new ones. Fixed tables of passwords and hashes drive the first tests: hashing a
 * password again under its stored hash must give back that very text. The same stored hashes also
 * go through passwordMatchesHash, which ties the algorithm to the platform's check. New hashes
 * carry random salts, so they are judged by their shape and by whether they verify, not by a fixed
 * text.
 */
#include <gtest/gtest.h>

#include <set>

#include "caster/accounts/accounts_platform.h"
#include "caster/accounts/sha512_crypt.h"

namespace corvanel {
namespace {

// The setting is what goes in, the hash the full text expected back. Their prefixes can differ,
// since the result shows the salt and rounds really used.
struct Vector {
  const char* setting;
  const char* password;
  const char* hash;
};

// The SHA-crypt algorithm's published test vectors for SHA-512: a salt cut
// at 16, rounds written or not, and too few rounds raised to 1000.
const Vector kPublished[] = {
    {"$6$saltstring", "Hello world!",
     "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdFCoEOfaS35inz1"},
    {"$6$rounds=10000$saltstringsaltstring", "Hello world!",
     "$6$rounds=10000$saltstringsaltst$OW1/O6BYHV6BcXZu8QVeXbDWra3Oeqh0sbHbbMCVNSnCM/UrjmM0Dp8vOuZeHBy/YTBmSK6H9qs/y3RnOaw5v."},
    {"$6$rounds=5000$toolongsaltstring", "This is just a test",
     "$6$rounds=5000$toolongsaltstrin$lQ8jolhgVRVhY4b5pZKaysCLi0QBxGoNeKQzQ3glMhwllF7oGDZxUhx1yxdYcz/e1JSbq3y6JMxxl8audkUEm0"},
    {"$6$rounds=1400$anotherlongsaltstring",
     "a very much longer text to encrypt.  This one even stretches over morethan one line.",
     "$6$rounds=1400$anotherlongsalts$POfYwTEok97VWcjxIiSOjiykti.o/pQs.wPvMxQ6Fm7I6IoYN3CmLs66x9t0oSwbtEW7o7UmJEiDwGqd8p4ur1"},
    {"$6$rounds=77777$short", "we have a short salt string but not a short password",
     "$6$rounds=77777$short$WuQyW2YR.hBNpjjRhpYD/ifIw05xdfeEyQoMxIXbkvr0gge1a1x3yRULJ5CCaUeOxFmtlcGZelFl5CxtgfiAc0"},
    {"$6$rounds=123456$asaltof16chars..", "a short string",
     "$6$rounds=123456$asaltof16chars..$BtCwjqMJGx5hrJhZywWvt0RLE8uZ4oPwcelCjmw2kSYu.Ec6ycULevoBK25fs2xXgMNrCzIMVcgEJAstJeonj1"},
    {"$6$rounds=10$roundstoolow", "the minimum number is still observed",
     "$6$rounds=1000$roundstoolow$kUMsbe306n21p9R.FRkW3IGn.S9NPN0x50YhH1xhLsPuWGsUSklZt58jaTfF4ZEQpyUNGc0dqbpBYYBaHHrsX."},
};

// Made by libxcrypt (Debian 12's crypt(3)), for passwords at the edges: empty,
// longer than a digest, UTF-8, blanks and a colon.
const std::string kLong(200, 'x');
// The hash serves both as the setting and as the expected result. The password is a std::string so
// that a test can append to it.
struct Made {
  std::string password;
  const char* hash;
};
const Made kLibxcrypt[] = {
    {"crew-pw", "$6$pqySDTqMhezMC3uI$HZQR5gBqkz4/gsHwMshY/iRyZc8qQKbCuj4DxzLVW7LpCu068PQIsRxIwtpiDd0Pl.3WSupUjY.M2d8z52KlP."},
    {"crew-pw", "$6$rounds=1000$WYVDyOlNUBpE5PuU$ToNJFN2DYel6SktWu/paBWiEV.s13b2ha3.nE4wzFO6d/DBm4tvBN65AZp2QsfTaI99kxw8FO9Vo2QBaZifWk/"},
    {"", "$6$rounds=5001$2iOlB7nAQiBggVVo$srtBIg9alhYnYCOE01jldEoDmJqtZda8H51vgdSLhIp0SxYjofF3X7vfivFVrOahSsnMKkrz3dBRkWf86MjtE."},
    {kLong, "$6$rounds=1000$MlEF.JoNaMYQ/rm2$TGAUhqgI7GetWnV396ry/Y5Y61Wu5i0RBvj7Wk4LnldR/aUwWy/LZsZEjQFOjxFmYrsx3eB4Yj0iaaMPt7w0s0"},
    {"p\xC3\xA4ss", "$6$fJ.o0gDDZb2uKljX$CrjN42YqT3BMttk0HJBPkIazYkWowwpFRHqPFzl67Z6TE66uD.CbgPw9S7xnUgvsvAdJnR/35PbRoQwR2ftPF/"},
    {"tab\tsp ace:colon", "$6$rounds=1000$HIMxmcjjzeCx7Gvr$S4aTCpcmAP98UGtEPVi.aaU5wgWPGG0fYcstzfsnMVrLSpKaQgJdy3n84wF1oZg7TjuKEkBMr0.wBD1A..HQI1"},
};

// Taking a hash as its own setting must change nothing further: rounds=10 comes back as
// rounds=1000, and that text fed in again gives itself.
TEST(Sha512Crypt, GivesThePublishedVectors) {
  for (const Vector& v : kPublished) {
    // Names the table row in a failure message, since all rows share the same checks.
    SCOPED_TRACE(v.setting);
    EXPECT_EQ(sha512Crypt(v.password, v.setting), std::string(v.hash));
    // A whole hash is its own setting, as crypt(3) takes it.
    EXPECT_EQ(sha512Crypt(v.password, v.hash), std::string(v.hash));
  }
}

TEST(Sha512Crypt, ChecksHashesLibxcryptMade) {
  for (const Made& m : kLibxcrypt) {
    SCOPED_TRACE(m.hash);
    EXPECT_TRUE(isSha512CryptHash(m.hash));
    EXPECT_EQ(sha512Crypt(m.password, m.hash), std::string(m.hash));
    // And through the platform's check, which the password worker calls.
    EXPECT_TRUE(passwordMatchesHash(m.password, m.hash));
    // One character more has to fail at the edges too: "x" against the hash of the empty password,
    // and 201 characters against that of 200.
    EXPECT_FALSE(passwordMatchesHash(m.password + "x", m.hash));
  }
}

// A whole hash is held to stricter rules than a setting. sha512Crypt raises too few rounds and
// cuts a long salt, but here rounds=999 and a salt of 17 are refused.
TEST(Sha512Crypt, TellsAWholeHashFromOtherText) {
  // 64 bytes at 6 bits a character take 86 characters. The digest belongs to no password, as only
  // the form of the text is judged.
  const std::string digest(86, 'a');
  struct Case {
    std::string text;
    bool hash;
  };
  // The rounds accepted run from 1000 to 999999999, tested on both sides. A digest one character
  // short or long fails, as does one with a character outside the alphabet. The last two rows
  // belong to other crypt methods and are refused.
  const Case cases[] = {
      {"$6$salt$" + digest, true},
      {"$6$rounds=1000$salt$" + digest, true},
      {"$6$rounds=999999999$0123456789abcdef$" + digest, true},
      {"$6$rounds=999$salt$" + digest, false},
      {"$6$rounds=1000000000$salt$" + digest, false},
      {"$6$rounds=$salt$" + digest, false},
      {"$6$rounds=-5$salt$" + digest, false},
      {"$6$0123456789abcdefg$" + digest, false},  // salt of 17
      {"$6$$" + digest, false},
      {"$6$sa!t$" + digest, false},
      {"$6$salt$" + digest.substr(1), false},
      {"$6$salt$" + digest + "a", false},
      {"$6$salt$" + digest.substr(1) + "!", false},
      {"$6$salt", false},
      {"$5$salt$" + digest.substr(0, 43), false},
      {"$y$j9T$salt$" + digest.substr(0, 43), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isSha512CryptHash(c.text), c.hash);
  }
  // A setting of another method, or one with unreadable rounds, gives no result at all instead of
  // a hash under default values.
  EXPECT_FALSE(sha512Crypt("pw", "$5$salt"));
  EXPECT_FALSE(sha512Crypt("pw", "$6$rounds=x$salt"));
}

// With no rounds asked for, the hash leaves them out, so its salt follows the "$6$" directly.
TEST(Sha512Crypt, MakesHashesWithFreshSalts) {
  std::set<std::string> made;
  for (int i = 0; i < 3; ++i) {
    std::optional<std::string> hash = makeSha512CryptHash("crew-pw");
    ASSERT_TRUE(hash);
    EXPECT_TRUE(isSha512CryptHash(*hash)) << *hash;
    EXPECT_EQ(hash->find("rounds="), std::string::npos) << *hash;
    // The search starts at index 3, past "$6$", so the next dollar sign ends the salt: 3 + 16 =
    // 19. A rounds field would shift this, hence the check before it.
    EXPECT_EQ(hash->find('$', 3), 3u + 16u) << "a salt of 16: " << *hash;
    EXPECT_TRUE(passwordMatchesHash("crew-pw", *hash));
    EXPECT_FALSE(passwordMatchesHash("crew-pX", *hash));
    made.insert(*hash);
  }
  // The set drops equal texts, so three entries from one password mean three different salts.
  EXPECT_EQ(made.size(), 3u);
  std::optional<std::string> slow = makeSha512CryptHash("crew-pw", 20000);
  ASSERT_TRUE(slow);
  // The prefix is 16 characters long: 3 for "$6$", 7 for "rounds=", 5 digits and the closing
  // dollar sign.
  EXPECT_EQ(slow->substr(0, 16), "$6$rounds=20000$");
  EXPECT_TRUE(passwordMatchesHash("crew-pw", *slow));
}

}  // namespace
}  // namespace corvanel
