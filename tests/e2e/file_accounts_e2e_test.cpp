// The caster with its accounts in files, as a Windows operator runs it
// too: a clients file and a sources file of SHA-512 crypt hashes (the one
// kind both builds check), two bases, a right and a wrong password on each
// side, a reload that adds an account, and a mountpoint relayed over plain
// http from another caster, always the native build's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "caster/accounts/accounts_fixture.h"
#include "harness.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

using corvanel::testing::kCrewHash;  // "crew-pw"

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// Made with libxcrypt, for the passwords named.
const std::string kFarmHash =  // "farm-pw"
    "$6$y9TDHT6C2GK99ku4$IoMlIYuX9d04qfC3ENDFAiARn8wwVSxaotQ2YrSDes3ehfL4blGwhQ0m9OhvHkfUFODaEwIm"
    "uATIP5LeL76Jz.";
const std::string kFieldHash =  // "field-pw"
    "$6$0vvIbtewac2Xos4G$B8vKw6ztDKLuzMXog/FGV8rSoSz/05W0HF4k9Ozgc48bYbWI.u22XmJ9Vw/DcvW0G5NUecl"
    "E/ikbnx2H41Spk/";
const std::string kLateHash =  // "late-pw"
    "$6$jSmq/NRlzK9L3PBt$KA4b2UNj/WW6FVmGG12Rh4p3mUaiFHd1YLi0HnorGOi6m36dRPx0TvObFY8O4bHcEHk8pWH"
    "Qh39EObDJWapE6/";

// Mode 0600: under wine a file's mode is its DACL, the owner's alone.
void writePrivate(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
}

std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

TEST(FileAccountsE2e, Sha512AccountsTwoBasesAReloadAndARelay) {
  ASSERT_TRUE(kSigpipeIgnored);
  requirePeer("curl", "curl");
  if (IsSkipped() || HasFatalFailure()) return;
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());

  // The upstream: a native caster on other ports with one base.
  Process upstream({CORVANEL_DEFAULT_COMMAND, "--source-port", "1202", "--client-port", "1203"},
                   standardCredentials());
  ASSERT_TRUE(upstream.waitFor("waitting sources connected")) << upstream.errors();
  Helper upstreamBase(curlCommand(
      {"-X", "POST", "-T", "-", "-u", ":src-pw", "http://127.0.0.1:1202/MOUNT"}));
  ASSERT_TRUE(upstream.waitFor("source login OK")) << upstream.output();

  const std::string clients = folder.path() + "/clients.txt";
  const std::string sources = folder.path() + "/sources.txt";
  const std::string password = folder.path() + "/upstream-password";
  writePrivate(clients, "crew:" + kCrewHash + "\r\n");
  writePrivate(sources, "FARM:" + kFarmHash + "\nFIELD:" + kFieldHash + "\n");
  writePrivate(password, "rover-pw\n");
  const std::string config = folder.path() + "/corvanel.conf";
  std::ofstream(config) << "clients_file = '" << clients << "'\nsources_file = '" << sources
                        << "'\nmax_clients = 8\n\n[[mountpoint]]\nname = 'FARM'\n"
                           "\n[[mountpoint]]\nname = 'FIELD'\n"
                           "\n[[mountpoint]]\nname = 'NEAR'\n"
                           "upstream = 'http://127.0.0.1:1203/MOUNT'\n"
                           "upstream_user = 'rover'\nupstream_password_file = '"
                        << password << "'\n";
  Caster caster({"--config", config});
  ASSERT_TRUE(caster.waitFor("waitting sources connected")) << caster.output() << caster.errors();

  // A base with another's password is refused; each with its own gets in.
  Helper wrongBase(curlCommand(
      {"-X", "POST", "-T", "-", "-u", ":farm-pw", "http://127.0.0.1:1102/FIELD"}));
  ASSERT_TRUE(caster.waitFor("sources 401 Unauthorized sent, closed")) << caster.output();
  Helper farm(curlCommand(
      {"-X", "POST", "-T", "-", "-u", ":farm-pw", "http://127.0.0.1:1102/FARM"}));
  Helper field(curlCommand(
      {"-X", "POST", "-T", "-", "-u", ":field-pw", "http://127.0.0.1:1102/FIELD"}));
  ASSERT_TRUE(caster.waitFor("source login OK", 2)) << caster.output();

  const std::string farmOut = folder.path() + "/farm.bin";
  const std::string lateOut = folder.path() + "/late.bin";
  const std::string nearOut = folder.path() + "/near.bin";
  Helper wrongRover(curlCommand({"-N", "-u", "crew:farm-pw", "http://127.0.0.1:1103/FARM"}));
  ASSERT_TRUE(caster.waitFor("clients 401 Unauthorized sent, closed")) << caster.output();
  Helper farmRover(
      curlCommand({"-N", "-u", "crew:crew-pw", "-o", farmOut, "http://127.0.0.1:1103/FARM"}));
  ASSERT_TRUE(caster.waitFor("clients login OK")) << caster.output();

  // An account added to the file counts once the caster reloads it.
  writePrivate(clients, "crew:" + kCrewHash + "\nlate:" + kLateHash + "\n");
  if (windowsBuild()) {
    std::vector<std::string> reload = casterCommand();
    reload.push_back("reload");
    Process request(reload, {});
    ASSERT_EQ(request.waitExit(), 0) << request.errors();
  } else {
    caster.signal(SIGHUP);
  }
  ASSERT_TRUE(caster.waitFor("clients file reloaded, 2 accounts")) << caster.output();
  Helper lateRover(
      curlCommand({"-N", "-u", "late:late-pw", "-o", lateOut, "http://127.0.0.1:1103/FIELD"}));
  Helper nearRover(
      curlCommand({"-N", "-u", "late:late-pw", "-o", nearOut, "http://127.0.0.1:1103/NEAR"}));
  ASSERT_TRUE(caster.waitFor("upstream 127.0.0.1:1203/MOUNT streaming to mountpoint NEAR"))
      << caster.output();
  ASSERT_TRUE(caster.waitFor("clients login OK", 4)) << caster.output();

  const std::string farmData = randomBytes(16 * 1024, 31);
  const std::string fieldData = randomBytes(16 * 1024, 32);
  const std::string nearData = randomBytes(16 * 1024, 33);
  ASSERT_TRUE(farm.write(farmData));
  ASSERT_TRUE(field.write(fieldData));
  ASSERT_TRUE(upstreamBase.write(nearData));
  struct Expected {
    const std::string& file;
    const std::string& data;
  };
  for (const Expected& rover : {Expected{farmOut, farmData}, Expected{lateOut, fieldData},
                                Expected{nearOut, nearData}}) {
    SCOPED_TRACE(rover.file);
    const std::string received = waitForFile(caster, rover.file, rover.data.size());
    ASSERT_EQ(received.size(), rover.data.size()) << caster.output();
    EXPECT_TRUE(received == rover.data) << "bytes differ";
  }
  EXPECT_EQ(countOf(caster.output(), "login failed"), 2u) << caster.output();
}

}  // namespace
}  // namespace corvanel::e2e
