// corvanel hash-password: the password from the terminal (asked twice) or
// a line of standard input, the hash printed and never the password.
// POSIX: the hashes need libxcrypt.
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "app/commands/hash_password.h"
#include "caster/accounts/accounts_fixture.h"
#include "caster/accounts/accounts_platform.h"
#include "caster_fixture.h"

namespace corvanel::testing {
namespace {

struct HashRun {
  int status = -1;
  std::string out, errors;
  std::vector<std::string> prompts;
};

// typed: what the terminal gives each prompt (none: no terminal);
// piped: standard input's lines.
HashRun hashWith(std::vector<std::string> arguments, std::deque<std::string> typed,
             std::deque<std::string> piped, bool terminal) {
  HashRun run;
  PasswordInput input;
  input.ask = [&](const std::string& prompt) -> std::optional<std::string> {
    if (!terminal || typed.empty()) return std::nullopt;
    run.prompts.push_back(prompt);
    std::string answer = typed.front();
    typed.pop_front();
    return answer;
  };
  input.readLine = [&]() -> std::optional<std::string> {
    if (piped.empty()) return std::nullopt;
    std::string line = piped.front();
    piped.pop_front();
    return line;
  };
  std::ostringstream out, errors;
  run.status = runHashPassword(arguments, input, out, errors);
  run.out = out.str();
  run.errors = errors.str();
  return run;
}

TEST(HashPassword, ALineOfStandardInputBecomesAClientsFileLine) {
  HashRun run = hashWith({"farm-7"}, {}, {"s3cret pw\r"}, false);
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_EQ(run.out.rfind("farm-7:$y$", 0), 0u) << run.out;  // yescrypt
  ASSERT_EQ(run.out.back(), '\n');
  const std::string hash = run.out.substr(7, run.out.size() - 8);
  EXPECT_TRUE(isAcceptedHashForm(hash)) << hash;
  EXPECT_TRUE(passwordMatchesHash("s3cret pw", hash));  // the CR of a Windows line is not in it
  EXPECT_FALSE(passwordMatchesHash("s3cret pw\r", hash));
  EXPECT_EQ(run.out.find("s3cret"), std::string::npos);
  EXPECT_EQ(run.errors, "");
  // A fresh salt each time.
  EXPECT_NE(hashWith({}, {}, {"s3cret pw"}, false).out, hashWith({}, {}, {"s3cret pw"}, false).out);
}

TEST(HashPassword, AtATerminalItAsksTwiceAndShowsNeither) {
  HashRun run = hashWith({}, {"tractor-pw", "tractor-pw"}, {"not read"}, true);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.prompts, (std::vector<std::string>{"Password: ", "Again: "}));
  ASSERT_EQ(run.out.rfind("$y$", 0), 0u) << run.out;
  EXPECT_TRUE(passwordMatchesHash("tractor-pw", run.out.substr(0, run.out.size() - 1)));
  EXPECT_EQ(run.out.find("tractor"), std::string::npos);
}

TEST(HashPassword, MistakesWriteNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::deque<std::string> typed, piped;
    bool terminal;
    std::string error;
  };
  const std::string usage =
      "corvanel: usage: corvanel hash-password [USER] (a user name without ':', blanks or "
      "control characters)\n";
  const Case cases[] = {
      {{}, {"one", "other"}, {}, true, "corvanel: the two passwords differ; nothing was written\n"},
      {{}, {"one"}, {}, true, "corvanel: the two passwords differ; nothing was written\n"},
      {{}, {}, {}, false,
       "corvanel: no password given (type it at the prompt, or give it as one line on "
       "standard input)\n"},
      {{}, {}, {""}, false,
       "corvanel: no password given (type it at the prompt, or give it as one line on "
       "standard input)\n"},
      {{"a:b"}, {}, {"pw"}, false, usage},
      {{"a b"}, {}, {"pw"}, false, usage},
      {{"--help"}, {}, {"pw"}, false, usage},
      {{"ann", "bob"}, {}, {"pw"}, false, usage},
  };
  for (const Case& c : cases) {
    HashRun run = hashWith(c.arguments, c.typed, c.piped, c.terminal);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.errors, c.error);
  }
}

// The line it prints is one a rover logs in with.
class HashPasswordLogin : public CasterTest {};

TEST_F(HashPasswordLogin, ItsLineLogsIn) {
  HashRun run = hashWith({"member"}, {}, {"member-pw"}, false);
  ASSERT_EQ(run.status, 0) << run.errors;
  AccountsFile clients;
  clients.write(run.out);
  settings_.clientsFile = clients.path();
  start();
  std::unique_ptr<Peer> src = source();
  ASSERT_TRUE(src->send(kSourceLogin));
  ASSERT_EQ(src->receive(kReply.size()), kReply);
  std::unique_ptr<Peer> rov = rover();
  ASSERT_TRUE(rov->send("GET /MOUNT HTTP/1.0\r\nAuthorization: Basic " +
                        base64("member:member-pw") + "\r\n\r\n"));
  EXPECT_EQ(rov->receive(kReply.size()), kReply) << log_.text();
}

}  // namespace
}  // namespace corvanel::testing
