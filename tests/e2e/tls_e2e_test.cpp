// The TLS ports on the real caster with real peers: curl as a 2.0 base and
// rover, a Python ssl 1.0 rover, openssl s_client, str2str behind stunnel.
// The certificates come from a CA made for each test by the openssl
// program; no key is kept anywhere.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

using namespace std::chrono_literals;

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

constexpr std::uint16_t kTlsSourcePort = 2101;
constexpr std::uint16_t kTlsClientPort = 2102;

// Runs a command to its end; its exit status, or nothing after the limit.
std::optional<int> run(const std::vector<std::string>& command, std::string* output = nullptr) {
  Process process(command, {});
  std::optional<int> status = process.waitExit();
  if (output) *output = process.output() + process.errors();
  return status;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A private CA and a server certificate for 127.0.0.1 signed by it, with
// EC keys (quick to make). issue() makes another one: a renewal.
class TestCa {
 public:
  explicit TestCa(const std::string& folder) : folder_(folder) {
    made_ = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                 "/CN=Corvanel test CA", "-keyout", folder + "/ca.key", "-out",
                 caFile()}) == 0;
  }
  bool made() const { return made_; }
  std::string caFile() const { return folder_ + "/ca.pem"; }
  std::string certificateFile() const { return folder_ + "/server.pem"; }
  std::string keyFile() const { return folder_ + "/server.key"; }

  // A certificate for 127.0.0.1 named commonName, its key readable by its
  // owner only; written beside and then moved over the caster's files, as
  // certbot does.
  bool issue(const std::string& commonName) {
    const std::string key = folder_ + "/next.key";
    const std::string certificate = folder_ + "/next.pem";
    if (run({"openssl", "req", "-x509", "-CA", caFile(), "-CAkey", folder_ + "/ca.key",
             "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
             "2", "-subj", "/CN=" + commonName, "-addext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out",
             certificate}) != 0)
      return false;
    return ::chmod(key.c_str(), 0600) == 0 && std::rename(key.c_str(), keyFile().c_str()) == 0 &&
           std::rename(certificate.c_str(), certificateFile().c_str()) == 0;
  }

 private:
  std::string folder_;
  bool made_ = false;
};

std::vector<std::string> tlsArguments(const TestCa& ca) {
  return {"--tls-source-port", std::to_string(kTlsSourcePort), "--tls-client-port",
          std::to_string(kTlsClientPort), "--tls-certificate", ca.certificateFile(),
          "--tls-key", ca.keyFile()};
}

std::vector<std::string> curlTls(const TestCa& ca, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"curl", "-sS", "--noproxy", "*", "--cacert", ca.caFile(),
                                      "-H", "Ntrip-Version: Ntrip/2.0"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// A 1.0 rover over TLS as the Python clients do it: the certificate checked
// against the CA and the host, the ICY reply and the stream written to out.
std::vector<std::string> pythonRover(const TestCa& ca, const std::string& out) {
  return {"python3", "-c",
          "import socket, ssl, sys\n"
          "context = ssl.create_default_context(cafile=sys.argv[1])\n"
          "link = context.wrap_socket(socket.create_connection(('127.0.0.1', 2102)),\n"
          "                           server_hostname='127.0.0.1')\n"
          "link.sendall(b'GET /MOUNT HTTP/1.0\\r\\nUser-Agent: NTRIP PythonTest\\r\\n'\n"
          "             b'Authorization: Basic cm92ZXI6cm92ZXItcHc=\\r\\n\\r\\n')\n"
          "with open(sys.argv[2], 'wb') as out:\n"
          "    while True:\n"
          "        data = link.recv(65536)\n"
          "        if not data:\n"
          "            break\n"
          "        out.write(data)\n"
          "        out.flush()\n",
          ca.caFile(), out};
}

// What openssl s_client saw of the caster's certificate: its subject line.
std::string servedSubject(const TestCa& ca) {
  std::string output;
  run({"openssl", "s_client", "-connect", "127.0.0.1:2102", "-CAfile", ca.caFile(),
       "-verify_return_error", "-brief"},
      &output);
  auto at = output.find("Peer certificate: ");
  return at == std::string::npos ? output : output.substr(at, output.find('\n', at) - at);
}

class TlsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kSigpipeIgnored);
    if (windowsBuild()) GTEST_SKIP() << "the Windows build has no TLS (see NoTlsOnWindows)";
    requirePeer("openssl", "openssl");
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(folder_.path().empty());
    ca_ = std::make_unique<TestCa>(folder_.path());
    ASSERT_TRUE(ca_->made());
    ASSERT_TRUE(ca_->issue("first"));
  }

  void startCaster(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = tlsArguments(*ca_);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    caster_ = std::make_unique<Caster>(arguments);
    ASSERT_TRUE(caster_->waitFor("waitting sources connected"))
        << caster_->output() << caster_->errors();
  }

  // Everything the rover program wrote once it holds size bytes.
  std::string received(const std::string& file, std::size_t size) {
    return waitForFile(*caster_, file, size);
  }

  ScratchFolder folder_;
  std::unique_ptr<TestCa> ca_;
  std::unique_ptr<Caster> caster_;
};

TEST_F(TlsE2e, CurlBaseAndRoversOverTlsGetEveryByte) {
  requirePeer("curl", "curl");
  requirePeer("python3", "python3");
  if (IsSkipped() || HasFatalFailure()) return;
  // Room for the whole burst in each rover's queue: with several rovers a
  // rover whose queue overflows is dropped, and this one is about TLS.
  startCaster({"--max-clients", "2", "--rover-queue-bytes", "1048576", "--status-port",
               "1104", "--status-tls", "true"});
  Helper base(curlTls(*ca_, {"-X", "POST", "-T", "-", "-u", ":src-pw",
                             "https://127.0.0.1:2101/MOUNT"}));
  ASSERT_TRUE(caster_->waitFor("source login OK")) << caster_->output();
  const std::string curlOut = folder_.path() + "/curl.bin";
  const std::string pythonOut = folder_.path() + "/python.bin";
  Helper curlRover(curlTls(*ca_, {"-N", "-u", "rover:rover-pw", "-o", curlOut,
                                  "https://127.0.0.1:2102/MOUNT"}));
  ASSERT_TRUE(caster_->waitFor("clients login OK")) << caster_->output();
  Helper python(pythonRover(*ca_, pythonOut));
  ASSERT_TRUE(caster_->waitFor("clients login OK", 2)) << caster_->output();

  // Larger than a TLS record and than the caster's receive, so records
  // are read in pieces and some wait decrypted inside the session.
  const std::string data = randomBytes(200 * 1024, 5);
  ASSERT_TRUE(base.write(data));
  std::string viaCurl = received(curlOut, data.size());
  EXPECT_EQ(viaCurl.size(), data.size()) << caster_->output();
  EXPECT_TRUE(viaCurl == data) << "bytes differ";
  const std::string reply = "ICY 200 OK\r\n";
  std::string viaPython = received(pythonOut, reply.size() + data.size());
  EXPECT_EQ(viaPython.size(), reply.size() + data.size()) << caster_->output();
  EXPECT_TRUE(viaPython == reply + data) << "bytes differ";

  // The status page over TLS, with the same certificate, marks all three.
  std::string status;
  EXPECT_EQ(run(curlTls(*ca_, {"-s", "https://127.0.0.1:1104/status.json"}), &status), 0);
  std::size_t marked = 0;
  for (auto at = status.find("\"tls\":true"); at != std::string::npos;
       at = status.find("\"tls\":true", at + 1))
    ++marked;
  EXPECT_EQ(marked, 3u) << status;

  base.closeInput();
  EXPECT_TRUE(caster_->waitFor("source sent the last chunk, closed")) << caster_->output();
}

TEST_F(TlsE2e, WrongProtocolsAreNamedAndClosed) {
  startCaster();
  auto source = logIn(kSourcePort, kSourceLogin);
  ASSERT_TRUE(caster_->waitFor("waitting clients connected"));
  struct Case {
    const char* what;
    std::vector<std::string> command;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"plain NTRIP to the TLS port", {"curl", "-sS", "--noproxy", "*", "-m", "10",
                                       "http://127.0.0.1:2102/MOUNT"},
       "clients plain request on the TLS port from 127.0.0.1:"},
      {"TLS to the plain port", {"openssl", "s_client", "-connect", "127.0.0.1:1103"},
       "clients TLS handshake on the plain port from 127.0.0.1:"},
      // The security level that lets this openssl offer TLS 1.1 at all.
      {"TLS 1.1 only", {"openssl", "s_client", "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0",
                        "-connect", "127.0.0.1:2102"},
       "clients TLS handshake failed ("},
  };
  for (const Case& c : cases) {
    std::string output;
    // s_client reads standard input, /dev/null here: it ends once closed.
    std::optional<int> status = run(c.command, &output);
    ASSERT_TRUE(status.has_value()) << c.what;
    EXPECT_NE(*status, 0) << c.what << ": " << output;
    EXPECT_TRUE(caster_->waitFor(c.line)) << c.what << "\n" << caster_->output();
  }
  EXPECT_TRUE(caster_->waitFor(", closed", 3));
  EXPECT_EQ(caster_->output().find("clients login OK"), std::string::npos);
}

// HAProxy in TCP mode passes the TLS through and puts its PROXY header
// before it: the TLS port reads the header first, then the handshake, and
// the rover's login carries the rover's address, not the balancer's.
TEST_F(TlsE2e, BehindHaproxyTheHeaderComesBeforeTheHandshake) {
  requirePeer("curl", "curl");
  requirePeer("haproxy", "haproxy");
  if (IsSkipped() || HasFatalFailure()) return;
  startCaster({"--trusted-proxies", "127.0.0.2"});
  auto source = logIn(kSourcePort, kSourceLogin);
  const std::string balancerFile = folder_.path() + "/haproxy.cfg";
  std::ofstream(balancerFile) << "defaults\n  mode tcp\n  timeout connect 2s\n"
                                 "  timeout client 1m\n  timeout server 1m\n"
                                 "frontend tls\n  bind 127.0.0.1:2114\n  default_backend caster\n"
                                 "backend caster\n"
                                 "  server caster 127.0.0.1:2102 send-proxy-v2 source 127.0.0.2\n";
  Process balancer({"haproxy", "-db", "-f", balancerFile}, {});
  // A wrong password: the 401 comes back through the balancer, and the
  // line names the rover (127.0.0.1), never the balancer (127.0.0.2).
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (caster_->output().find("clients login failed from 127.0.0.1:") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::string output;
    run(curlTls(*ca_, {"-m", "5", "-u", "rover:wrong", "https://127.0.0.1:2114/MOUNT"}), &output);
    if (caster_->waitFor("clients login failed from 127.0.0.1:", 1, 1s)) break;
  }
  const std::string log = caster_->output();
  EXPECT_NE(log.find("clients login failed from 127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.find("127.0.0.2"), std::string::npos) << log;
  EXPECT_EQ(log.find("TLS handshake"), std::string::npos) << log;
}

TEST_F(TlsE2e, KeyOthersMayReadIsRefusedAtStart) {
  ASSERT_EQ(::chmod(ca_->keyFile().c_str(), 0644), 0);
  std::vector<std::string> arguments = tlsArguments(*ca_);
  std::vector<std::string> command = casterCommand();
  command.insert(command.end(), arguments.begin(), arguments.end());
  Process caster(command, standardCredentials());
  EXPECT_EQ(caster.waitExit(), 2);
  EXPECT_NE(caster.errors().find(ca_->keyFile() + ": others may read or change this private key"),
            std::string::npos)
      << caster.errors();
}

TEST_F(TlsE2e, RenewedCertificateServesNewConnectionsWhileRoversStream) {
  requirePeer("python3", "python3");
  if (IsSkipped() || HasFatalFailure()) return;
  startCaster();
  auto source = logIn(kSourcePort, kSourceLogin);
  const std::string out = folder_.path() + "/rover.bin";
  Helper rover(pythonRover(*ca_, out));
  ASSERT_TRUE(caster_->waitFor("clients login OK")) << caster_->output();
  const std::string before = randomBytes(30000, 6);
  ASSERT_TRUE(source->send(before));
  ASSERT_EQ(received(out, 12 + before.size()).size(), 12 + before.size());
  EXPECT_NE(servedSubject(*ca_).find("CN = first"), std::string::npos) << servedSubject(*ca_);

  // A pair that does not load leaves the old one serving.
  const std::string goodKey = readFile(ca_->keyFile());
  { std::ofstream(ca_->keyFile(), std::ios::trunc) << "not a key\n"; }
  caster_->signal(SIGHUP);
  ASSERT_TRUE(caster_->waitFor("TLS certificate not reloaded, the old one stays: "))
      << caster_->output();
  EXPECT_NE(servedSubject(*ca_).find("CN = first"), std::string::npos);

  ASSERT_TRUE(ca_->issue("renewed"));
  caster_->signal(SIGHUP);
  ASSERT_TRUE(caster_->waitFor("TLS certificate reloaded")) << caster_->output();
  EXPECT_NE(servedSubject(*ca_).find("CN = renewed"), std::string::npos) << servedSubject(*ca_);

  const std::string after = randomBytes(30000, 7);
  ASSERT_TRUE(source->send(after));
  std::string all = received(out, 12 + before.size() + after.size());
  EXPECT_TRUE(all == "ICY 200 OK\r\n" + before + after) << "the rover lost bytes";
  // s_client's connections close before a login; the rover never went.
  EXPECT_EQ(caster_->output().find("clients disconnected\n"), std::string::npos);
}

TEST_F(TlsE2e, ConnectionsThatNeverSayHelloDoNotKeepTheRoverOut) {
  requirePeer("python3", "python3");
  if (IsSkipped() || HasFatalFailure()) return;
  startCaster();
  auto source = logIn(kSourcePort, kSourceLogin);
  ASSERT_TRUE(caster_->waitFor("waitting clients connected"));
  // Each from an address of its own, so they fill the side's 16 slots
  // rather than one address's 4.
  std::vector<std::unique_ptr<Peer>> silent;
  for (int n = 0; n < 100; ++n) {
    const std::string address = "127.0.0." + std::to_string(2 + n);
    silent.push_back(connectFrom(address.c_str(), kTlsClientPort));
    ASSERT_TRUE(silent.back()) << n;
  }
  // The last of them reached the caster: the slots are full of them.
  ASSERT_TRUE(caster_->waitFor("too many logins, closed the longest waiting", 84))
      << caster_->output();
  const std::string out = folder_.path() + "/rover.bin";
  Helper rover(pythonRover(*ca_, out));
  ASSERT_TRUE(caster_->waitFor("clients login OK", 1, 5s)) << caster_->output();
  const std::string data = randomBytes(5000, 8);
  ASSERT_TRUE(source->send(data));
  EXPECT_EQ(received(out, 12 + data.size()), "ICY 200 OK\r\n" + data);
}

TEST_F(TlsE2e, LegacyRoverThroughStunnelInClientMode) {
  requirePeer("str2str", "rtklib");
  requirePeer("stunnel4", "stunnel4");
  if (IsSkipped() || HasFatalFailure()) return;
  startCaster();
  auto source = logIn(kSourcePort, kSourceLogin);
  const std::string config = folder_.path() + "/stunnel.conf";
  {
    std::ofstream(config) << "foreground = yes\npid =\n[ntrip]\nclient = yes\n"
                             "accept = 127.0.0.1:2112\nconnect = 127.0.0.1:2102\n"
                             "CAfile = " << ca_->caFile() << "\nverifyChain = yes\n"
                             "checkIP = 127.0.0.1\n";
  }
  // In the foreground it logs on standard error, read here as output.
  Process stunnel({"sh", "-c", "exec stunnel4 \"$0\" 2>&1", config}, {});
  ASSERT_TRUE(stunnel.waitFor("Configuration successful")) << stunnel.output();
  const std::string out = folder_.path() + "/str2str.bin";
  Helper rover({"str2str", "-in", "ntrip://rover:rover-pw@127.0.0.1:2112/MOUNT", "-out",
                "file://" + out});
  ASSERT_TRUE(caster_->waitFor("clients login OK")) << caster_->output();
  const std::string data = randomBytes(64 * 1024, 9);
  ASSERT_TRUE(source->send(data));
  std::string got = received(out, data.size());
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "bytes differ";
}

// A second caster relays this one's MOUNT over TLS, trusting only the
// private CA its table names: the rover on it gets every byte. With another
// CA the certificate is not trusted, and the relay says so.
TEST_F(TlsE2e, RelayOverTlsTrustsOnlyItsCa) {
  startCaster({"--max-clients", "2"});
  auto source = logIn(kSourcePort, kSourceLogin);
  ASSERT_TRUE(caster_->waitFor("source login OK")) << caster_->output();
  const std::string password = folder_.path() + "/upstream-password";
  std::ofstream(password) << "rover-pw\n";
  ASSERT_EQ(::chmod(password.c_str(), 0600), 0);
  ScratchFolder otherFolder;
  TestCa other(otherFolder.path());
  ASSERT_TRUE(other.made());

  struct Case {
    const char* name;
    std::string caFile;
    bool trusted;
  };
  for (const Case& edgeCase : {Case{"own CA", ca_->caFile(), true},
                               Case{"another CA", other.caFile(), false}}) {
    SCOPED_TRACE(edgeCase.name);
    const std::string config = folder_.path() + "/edge.toml";
    std::ofstream(config) << "max_clients = 2\n[[mountpoint]]\nname = \"MOUNT\"\n"
                             "upstream = \"https://127.0.0.1:2102/MOUNT\"\n"
                             "upstream_user = \"rover\"\n"
                             "upstream_password_file = \"" << password << "\"\n"
                             "upstream_ca_file = \"" << edgeCase.caFile << "\"\n";
    std::vector<std::string> command = casterCommand();
    for (const char* word : {"--config", config.c_str(), "--source-port", "1202",
                             "--client-port", "1203"})
      command.push_back(word);
    Process edge(command, standardCredentials());
    ASSERT_TRUE(edge.waitFor("Server limits")) << edge.output() << edge.errors();
    Peer rover(std::uint16_t{1203});
    ASSERT_TRUE(rover.send(kRoverLogin));
    if (!edgeCase.trusted) {
      // The rover waits for a stream that never comes; the edge names why.
      ASSERT_TRUE(edge.waitFor("certificate verify failed")) << edge.output();
      EXPECT_NE(edge.output().find("refused the relay"), std::string::npos) << edge.output();
      continue;
    }
    ASSERT_EQ(rover.receive(kReply.size()), kReply) << edge.output();
    const std::string data = randomBytes(32 * 1024, 17);
    ASSERT_TRUE(source->send(data));
    EXPECT_TRUE(rover.receive(data.size()) == data) << edge.output();
  }
}

// Debian has no OpenSSL for mingw: the Windows build refuses the TLS
// settings with the reason, and points to stunnel.
TEST(NoTlsOnWindows, TlsSettingsAreRefusedWithTheReason) {
  if (!windowsBuild()) GTEST_SKIP() << "for the Windows build";
  std::vector<std::string> command = casterCommand();
  for (const char* word : {"--tls-client-port", "2102"}) command.push_back(word);
  Process caster(command, standardCredentials());
  EXPECT_EQ(caster.waitExit(), 2);
  EXPECT_NE(caster.errors().find("this build has no TLS"), std::string::npos) << caster.errors();
}

}  // namespace
}  // namespace corvanel::e2e
