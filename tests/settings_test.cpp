#include "settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace corvanel {
namespace {

struct Fake {
  std::map<std::string, std::string> environment;
  std::vector<std::string> answers;  // given in turn when asked
  bool terminal = false;
  std::vector<std::pair<std::string, bool>> asked;

  CredentialSources sources() {
    CredentialSources s;
    s.environment = [this](const char* name) -> std::optional<std::string> {
      auto found = environment.find(name);
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    s.ask = [this](const std::string& prompt,
                   bool secret) -> std::optional<std::string> {
      asked.emplace_back(prompt, secret);
      if (!terminal || answers.empty()) return std::nullopt;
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

TEST(LoadCredentials, TakesAllThreeFromTheEnvironment) {
  Fake fake;
  fake.environment = kAllSet;
  CasterSettings settings;
  EXPECT_EQ(loadCredentials(settings, fake.sources()), std::nullopt);
  EXPECT_EQ(settings.sourcePassword, "src-pw");
  EXPECT_EQ(settings.clientUser, "rover");
  EXPECT_EQ(settings.clientPassword, "rover pw");
  EXPECT_TRUE(fake.asked.empty());
}

TEST(LoadCredentials, RefusesMissingOrUnusableValuesNamingTheVariable) {
  struct Case {
    const char* name;
    const char* variable;
    std::optional<std::string> value;  // nothing: unset
    const char* problem;
  };
  const Case cases[] = {
      {"source password unset", "CORVANEL_SOURCE_PASSWORD", std::nullopt,
       "CORVANEL_SOURCE_PASSWORD is not set"},
      {"user empty", "CORVANEL_CLIENT_USER", "", "CORVANEL_CLIENT_USER is not set"},
      {"client password unset", "CORVANEL_CLIENT_PASSWORD", std::nullopt,
       "CORVANEL_CLIENT_PASSWORD is not set"},
      {"user with colon", "CORVANEL_CLIENT_USER", "ro:ver",
       "CORVANEL_CLIENT_USER contains ':'"},
      {"password with newline", "CORVANEL_CLIENT_PASSWORD", "pw\n",
       "CORVANEL_CLIENT_PASSWORD contains a control character"},
      {"password with tab", "CORVANEL_SOURCE_PASSWORD", "p\tw",
       "CORVANEL_SOURCE_PASSWORD contains a control character"},
      {"password with DEL", "CORVANEL_SOURCE_PASSWORD", "pw\x7f",
       "CORVANEL_SOURCE_PASSWORD contains a control character"},
      {"source password with a blank", "CORVANEL_SOURCE_PASSWORD", "two words",
       "CORVANEL_SOURCE_PASSWORD contains a blank"},
  };
  for (const Case& c : cases) {
    Fake fake;
    fake.environment = kAllSet;
    if (c.value) {
      fake.environment[c.variable] = *c.value;
    } else {
      fake.environment.erase(c.variable);
    }
    CasterSettings settings;
    std::optional<std::string> problem =
        loadCredentials(settings, fake.sources());
    ASSERT_TRUE(problem.has_value()) << c.name;
    EXPECT_EQ(*problem, c.problem) << c.name;
    if (c.value && !c.value->empty()) {
      EXPECT_EQ(problem->find(*c.value), std::string::npos)
          << c.name << ": the message must not show the value";
    }
  }
}

TEST(LoadCredentials, AsksAtTheTerminalForWhatIsMissing) {
  Fake fake;
  fake.terminal = true;
  fake.environment["CORVANEL_CLIENT_USER"] = "rover";
  fake.answers = {"typed-src", "typed-client"};
  CasterSettings settings;
  EXPECT_EQ(loadCredentials(settings, fake.sources()), std::nullopt);
  EXPECT_EQ(settings.sourcePassword, "typed-src");
  EXPECT_EQ(settings.clientUser, "rover");
  EXPECT_EQ(settings.clientPassword, "typed-client");
  ASSERT_EQ(fake.asked.size(), 2u);
  EXPECT_TRUE(fake.asked[0].second) << "passwords are read without echo";
  EXPECT_TRUE(fake.asked[1].second);
}

TEST(LoadCredentials, ChecksTypedValuesToo) {
  Fake fake;
  fake.terminal = true;
  fake.answers = {"src", "bad:user", "pw"};
  CasterSettings settings;
  EXPECT_EQ(loadCredentials(settings, fake.sources()),
            "CORVANEL_CLIENT_USER contains ':'");
  EXPECT_FALSE(fake.asked[1].second) << "a user name is echoed";
}

}  // namespace
}  // namespace corvanel
