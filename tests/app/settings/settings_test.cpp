#include "app/settings/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace corvanel {
namespace {

// Stands in for the process environment and the terminal. The functions made by sources() hold a
// pointer to this object, so it must outlive them; changes made to its fields after sources()
// still take effect.
struct Fake {
  std::map<std::string, std::string> environment;
  std::vector<std::string> answers;  // given in turn when asked
  bool terminal = false;
  std::vector<std::pair<std::string, bool>> asked;

  CredentialSources sources() {
    CredentialSources s;
    // An unset variable gives nullopt while one set to nothing gives an empty string. The tests
    // depend on the difference, as the messages are "is not set" and "is empty".
    s.environment = [this](const char* name) -> std::optional<std::string> {
      auto found = environment.find(name);
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    s.ask = [this](const std::string& prompt,
                   bool secret) -> std::optional<std::string> {
      // Recorded before the terminal is looked at, so a prompt that gets no answer still shows up
      // in asked. That is what lets a test prove nothing was asked even with terminal false.
      asked.emplace_back(prompt, secret);
      if (!terminal || answers.empty()) return std::nullopt;
      // Copied out before the erase, which would destroy the front element. Each answer is used
      // once, so the order in answers must match the order of the prompts.
      std::string answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    };
    return s;
  }
};

const std::map<std::string, std::string> kAllSet = {
    {"CORVANEL_SOURCE_PASSWORD", "src-pw"},
    {"CORVANEL_CLIENT_USER", "rover"},
    {"CORVANEL_CLIENT_PASSWORD", "rover pw"}};  // Basic allows blanks

// The baseline for the table below: with these three values there are no problems, so a problem in
// a later case comes from the change that case makes.
TEST(LoadCredentials, TakesAllThreeFromTheEnvironment) {
  Fake fake;
  fake.environment = kAllSet;
  CasterSettings settings;
  EXPECT_EQ(loadCredentials(settings, fake.sources()),
            std::vector<std::string>{});
  EXPECT_EQ(settings.sourcePassword, "src-pw");
  EXPECT_EQ(settings.clientUser, "rover");
  EXPECT_EQ(settings.clientPassword, "rover pw");
  EXPECT_TRUE(fake.asked.empty());
}

TEST(LoadCredentials, NamesEveryMissingOrUnusableVariableAtOnce) {
  using Value = std::optional<std::string>;  // nothing: unset
  // The expected problems are in the order they are reported, not merely a set. A value yields one
  // message at most here, and a bad first value does not stop the check of the others: in "each
  // wrong in its own way" the three variables give three messages.
  struct Case {
    const char* name;
    std::map<std::string, Value> changes;  // to kAllSet
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"source password unset",
       {{"CORVANEL_SOURCE_PASSWORD", std::nullopt}},
       {"CORVANEL_SOURCE_PASSWORD is not set"}},
      {"user set but empty",
       {{"CORVANEL_CLIENT_USER", ""}},
       {"CORVANEL_CLIENT_USER is empty"}},
      {"user with colon",
       {{"CORVANEL_CLIENT_USER", "ro:ver"}},
       {"CORVANEL_CLIENT_USER contains ':'"}},
      {"password with newline",
       {{"CORVANEL_CLIENT_PASSWORD", "pw\n"}},
       {"CORVANEL_CLIENT_PASSWORD contains a control character"}},
      {"password with tab",
       {{"CORVANEL_SOURCE_PASSWORD", "p\tw"}},
       {"CORVANEL_SOURCE_PASSWORD contains a control character"}},
      {"password with DEL",
       {{"CORVANEL_SOURCE_PASSWORD", "pw\x7f"}},
       {"CORVANEL_SOURCE_PASSWORD contains a control character"}},
      {"source password with a blank",
       {{"CORVANEL_SOURCE_PASSWORD", "two words"}},
       {"CORVANEL_SOURCE_PASSWORD contains a blank"}},
      {"none set",
       {{"CORVANEL_SOURCE_PASSWORD", std::nullopt},
        {"CORVANEL_CLIENT_USER", std::nullopt},
        {"CORVANEL_CLIENT_PASSWORD", std::nullopt}},
       {"CORVANEL_SOURCE_PASSWORD is not set",
        "CORVANEL_CLIENT_USER is not set",
        "CORVANEL_CLIENT_PASSWORD is not set"}},
      {"each wrong in its own way",
       {{"CORVANEL_SOURCE_PASSWORD", ""},
        {"CORVANEL_CLIENT_USER", std::nullopt},
        {"CORVANEL_CLIENT_PASSWORD", "pw\r"}},
       {"CORVANEL_SOURCE_PASSWORD is empty",
        "CORVANEL_CLIENT_USER is not set",
        "CORVANEL_CLIENT_PASSWORD contains a control character"}},
      {"the last two wrong, the first fine",
       {{"CORVANEL_CLIENT_USER", "a:b"}, {"CORVANEL_CLIENT_PASSWORD", ""}},
       {"CORVANEL_CLIENT_USER contains ':'",
        "CORVANEL_CLIENT_PASSWORD is empty"}},
  };
  for (const Case& c : cases) {
    Fake fake;
    // A fresh copy for each case, so that a variable erased by one case is back for the next.
    fake.environment = kAllSet;
    for (const auto& [variable, value] : c.changes) {
      // nullopt removes the variable, while an empty string leaves it set to nothing; merging the
      // two would lose the "is empty" cases.
      if (value) {
        fake.environment[variable] = *value;
      } else {
        fake.environment.erase(variable);
      }
    }
    CasterSettings settings;
    std::vector<std::string> problems =
        loadCredentials(settings, fake.sources());
    EXPECT_EQ(problems, c.problems) << c.name;
    for (const std::string& problem : problems) {
      // Each message is compared with each changed value, not just its own, so a password shown in
      // the message about another variable is caught as well.
      for (const auto& [variable, value] : c.changes) {
        // An empty value is skipped because find("") returns 0 on any string, which would fail the
        // check though nothing was shown.
        if (value && !value->empty()) {
          EXPECT_EQ(problem.find(*value), std::string::npos)
              << c.name << ": the message must not show the value";
        }
      }
    }
  }
}

// A value set but empty is asked for just like an unset one. The user is found in the environment
// and gets no prompt, so the two answers go to the source password and then the client password.
TEST(LoadCredentials, AsksAtTheTerminalForWhatIsMissingOrEmpty) {
  Fake fake;
  fake.terminal = true;
  fake.environment["CORVANEL_CLIENT_USER"] = "rover";
  fake.environment["CORVANEL_CLIENT_PASSWORD"] = "";
  fake.answers = {"typed-src", "typed-client"};
  CasterSettings settings;
  EXPECT_EQ(loadCredentials(settings, fake.sources()),
            std::vector<std::string>{});
  EXPECT_EQ(settings.sourcePassword, "typed-src");
  EXPECT_EQ(settings.clientUser, "rover");
  EXPECT_EQ(settings.clientPassword, "typed-client");
  // ASSERT rather than EXPECT, because the lines below index into asked and would read past its
  // end if a prompt were missing.
  ASSERT_EQ(fake.asked.size(), 2u);
  EXPECT_TRUE(fake.asked[0].second) << "passwords are read without echo";
  EXPECT_TRUE(fake.asked[1].second);
}

// Nothing is set here, so all three values are asked for in turn. Typing an empty line gives "is
// empty", not "is not set", and a refused answer is not asked for again: three answers make
// exactly three prompts.
TEST(LoadCredentials, ChecksEveryTypedValueAndAsksOnPastABadOne) {
  Fake fake;
  fake.terminal = true;
  fake.answers = {"", "bad:user", "pw"};
  CasterSettings settings;
  EXPECT_EQ(loadCredentials(settings, fake.sources()),
            (std::vector<std::string>{"CORVANEL_SOURCE_PASSWORD is empty",
                                      "CORVANEL_CLIENT_USER contains ':'"}));
  ASSERT_EQ(fake.asked.size(), 3u);
  EXPECT_FALSE(fake.asked[1].second) << "a user name is echoed";
  EXPECT_EQ(settings.clientPassword, "pw");
}

// With a clients file the rover's variables may both be left out (and are
// not asked for); one without the other is still a mistake.
TEST(LoadCredentials, WithAClientsFileTheEnvironmentRoverIsOptional) {
  // user is what clientUser must hold after the call, even when there are problems: in "user
  // without password" the name is still loaded although the missing password is reported.
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::vector<std::string> problems;
    std::string user;
  };
  const Case cases[] = {
      {"both left out", {{"CORVANEL_SOURCE_PASSWORD", "src-pw"}}, {}, ""},
      {"both empty",
       {{"CORVANEL_SOURCE_PASSWORD", "src-pw"},
        {"CORVANEL_CLIENT_USER", ""},
        {"CORVANEL_CLIENT_PASSWORD", ""}},
       {},
       ""},
      {"both set", kAllSet, {}, "rover"},
      {"user without password",
       {{"CORVANEL_SOURCE_PASSWORD", "src-pw"}, {"CORVANEL_CLIENT_USER", "rover"}},
       {"CORVANEL_CLIENT_PASSWORD is not set"},
       "rover"},
      {"source password still required",
       {},
       {"CORVANEL_SOURCE_PASSWORD is not set"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake fake;
    fake.environment = c.environment;
    fake.terminal = true;  // nothing typed: every prompt comes back empty
    CasterSettings settings;
    // The path is only text in the settings here. Its being non-empty is what makes the rover's
    // variables optional; in the earlier tests, without it, leaving them out is a problem.
    settings.clientsFile = "/etc/corvanel/clients";
    EXPECT_EQ(loadCredentials(settings, fake.sources()), c.problems);
    EXPECT_EQ(settings.clientUser, c.user);
    // Left out means left out: not asked for at the terminal either.
    if (c.user.empty()) {
      // The prompts are searched by wording and not counted, since the source password may rightly
      // be asked for in the case that lacks it.
      for (const auto& [prompt, secret] : fake.asked)
        EXPECT_EQ(prompt.find("Client"), std::string::npos) << prompt;
    }
  }
}

}  // namespace
}  // namespace corvanel

namespace corvanel {
namespace {

// A sources file holds the bases' passwords; a caster that only relays
// other casters' streams takes no base at all.
TEST(LoadCredentials, WithASourcesFileOrOnlyRelaysNoSourcePasswordIsAskedFor) {
  // A mountpoint with an upstream takes its stream from another caster, so no base logs in to it
  // and no source password is needed.
  MountpointSettings relayed;
  relayed.name = "NEAR";
  relayed.upstream = "http://caster.example.org/NEAREST";
  for (bool relaysOnly : {false, true}) {
    SCOPED_TRACE(relaysOnly);
    Fake fake;
    // Set on purpose: the value must be left unread into the settings, not just tolerated when
    // absent, which is why sourcePassword is expected to be empty below.
    fake.environment = {{"CORVANEL_SOURCE_PASSWORD", "ignored"}};
    fake.terminal = true;
    CasterSettings settings;
    if (relaysOnly) {
      settings.mountpoints = {relayed};
    } else {
      settings.sourcesFile = "/etc/corvanel/sources";
    }
    // Makes the rover's variables optional in both passes, so that a problem or a prompt could
    // only come from the source password.
    settings.clientsFile = "/etc/corvanel/clients";
    EXPECT_EQ(loadCredentials(settings, fake.sources()), std::vector<std::string>{});
    EXPECT_TRUE(settings.sourcePassword.empty());
    EXPECT_TRUE(fake.asked.empty());
  }
}

TEST(LoadCredentials, StatusPasswordOnlyWhenTheStatusPageIsOffLoopback) {
  // Port 0 means the status page is off, so the bind address does not matter then. loaded is what
  // statusPassword must hold afterwards: empty both when the password is not needed and when it is
  // refused, so "a\x01" is reported and not kept.
  struct Case {
    const char* name;
    std::uint16_t port;
    std::string bind;
    std::optional<std::string> password;  // nothing: unset
    std::vector<std::string> problems;
    std::string loaded;
  };
  const Case cases[] = {
      {"status off", 0, "0.0.0.0", std::nullopt, {}, ""},
      {"on loopback", 1104, "127.0.0.1", std::nullopt, {}, ""},
      {"on loopback, a password set is not taken", 1104, "127.0.0.1", "s3cret", {}, ""},
      {"off loopback, set", 1104, "0.0.0.0", "s3cret", {}, "s3cret"},
      {"off loopback, unset", 1104, "192.168.1.5", std::nullopt,
       {"CORVANEL_STATUS_PASSWORD is not set"}, ""},
      {"off loopback, empty", 1104, "0.0.0.0", "", {"CORVANEL_STATUS_PASSWORD is empty"}, ""},
      {"off loopback, a control character", 1104, "0.0.0.0", "a\x01",
       {"CORVANEL_STATUS_PASSWORD contains a control character"}, ""},
  };
  for (const Case& c : cases) {
    struct {
      std::map<std::string, std::string> environment;
    } fake{{{"CORVANEL_SOURCE_PASSWORD", "src-pw"},
            {"CORVANEL_CLIENT_USER", "rover"},
            {"CORVANEL_CLIENT_PASSWORD", "rover pw"}}};
    if (c.password) fake.environment["CORVANEL_STATUS_PASSWORD"] = *c.password;
    // Only environment is given and ask is left as it was made. The unset case must therefore come
    // back as "is not set" without a terminal to turn to.
    CredentialSources sources;
    sources.environment = [&fake](const char* name) -> std::optional<std::string> {
      auto found = fake.environment.find(name);
      if (found == fake.environment.end()) return std::nullopt;
      return found->second;
    };
    CasterSettings settings;
    settings.statusPort = c.port;
    settings.statusBind = c.bind;
    EXPECT_EQ(loadCredentials(settings, sources), c.problems) << c.name;
    EXPECT_EQ(settings.statusPassword, c.loaded) << c.name;
  }
}

// Leaving out the rover account for a clients file leaves out only that:
// the status page off loopback still gets its password.
TEST(LoadCredentials, AClientsFileWithoutRoverVariablesStillTakesTheStatusPassword) {
  // The source password is still needed, as a clients file replaces the rover's account and not
  // the bases' password. Neither rover variable is present, which must not end the loading before
  // the status password is reached.
  const std::map<std::string, std::string> environment{
      {"CORVANEL_SOURCE_PASSWORD", "src-pw"}, {"CORVANEL_STATUS_PASSWORD", "s3cret"}};
  CredentialSources sources;
  sources.environment = [&environment](const char* name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  CasterSettings settings;
  settings.clientsFile = "/etc/corvanel/clients";
  settings.statusPort = 1104;
  settings.statusBind = "0.0.0.0";
  EXPECT_EQ(loadCredentials(settings, sources), std::vector<std::string>{});
  EXPECT_EQ(settings.statusPassword, "s3cret");
  EXPECT_EQ(settings.sourcePassword, "src-pw");
  EXPECT_EQ(settings.clientUser, "");
}

}  // namespace
}  // namespace corvanel
