// The socket layer's TLS client sessions against its server sessions over
// loopback, with a private CA made here: the handshake runs inside the
// client's first send, bytes go both ways through the event loop, and a
// server whose certificate does not pass (another CA, another name or
// address, an old protocol, no TLS at all) reads as kTlsFailed with the
// check named.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "net/loop/event_loop.h"
#include "net/net.h"
#include "net/tls/tls.h"
#include "test_support.h"

namespace corvanel {
namespace {

X509* newCertificate(EVP_PKEY* key, const char* commonName, long serial) {
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  return certificate;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

void writeCertificate(const std::string& path, X509* certificate) {
  if (FILE* out = std::fopen(path.c_str(), "w")) {
    PEM_write_X509(out, certificate);
    std::fclose(out);
  }
}

// Two private CAs in a folder of the test's own: the server's certificate
// (for "localhost" and 127.0.0.1, its key beside it) is signed by the
// first; the second signs nothing the server shows.
class PrivateCa {
 public:
  PrivateCa() : folder_(::mkdtemp(name_) ? name_ : "") {
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    X509* ca = newCaCertificate(caKey, "Corvanel test CA", caFile());
    EVP_PKEY* otherKey = EVP_EC_gen("P-256");
    X509_free(newCaCertificate(otherKey, "Another test CA", otherCaFile()));

    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* server = newCertificate(key, "localhost", 3);
    X509_set_issuer_name(server, X509_get_subject_name(ca));
    addExtension(server, ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    addExtension(server, ca, NID_ext_key_usage, "serverAuth");
    X509_sign(server, caKey, EVP_sha256());
    writeCertificate(certificateFile(), server);
    if (FILE* out = std::fopen(keyFile().c_str(), "w")) {
      ::chmod(keyFile().c_str(), 0600);
      PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
      std::fclose(out);
    }
    if (FILE* out = std::fopen(garbageFile().c_str(), "w")) {
      std::fputs("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n",
                 out);
      std::fclose(out);
    }
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(otherKey);
    EVP_PKEY_free(caKey);
  }
  ~PrivateCa() {
    for (const std::string& file :
         {caFile(), otherCaFile(), certificateFile(), keyFile(), garbageFile()})
      std::remove(file.c_str());
    ::rmdir(folder_.c_str());
  }
  std::string caFile() const { return folder_ + "/ca.pem"; }
  std::string otherCaFile() const { return folder_ + "/other-ca.pem"; }
  std::string certificateFile() const { return folder_ + "/server.pem"; }
  std::string keyFile() const { return folder_ + "/server-key.pem"; }
  std::string garbageFile() const { return folder_ + "/garbage.pem"; }

 private:
  static X509* newCaCertificate(EVP_PKEY* key, const char* name, const std::string& path) {
    X509* ca = newCertificate(key, name, 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    X509_sign(ca, key, EVP_sha256());
    writeCertificate(path, ca);
    return ca;
  }

  char name_[32] = "/tmp/corvanel-tlsc-XXXXXX";
  std::string folder_;
};

// One end of a connection driven by the event loop: it sends what is
// queued and keeps what it receives; an echoing end queues it back.
struct End {
  End(SocketHandle connection, std::string toSend, bool echoes)
      : handle(connection), out(std::move(toSend)), echo(echoes) {}

  SocketHandle handle;
  std::string out;
  std::size_t sent = 0;
  std::string in;
  bool echo;
  // The first receive or send that ended the connection (0: end of
  // stream), or 1 while it lasts.
  long ended = 1;
  int wakes = 0;

  unsigned want() const { return ended == 1 ? kWantRead | (sent < out.size() ? kWantWrite : 0) : 0; }

  void step(EventLoop& loop) {
    ++wakes;
    while (ended == 1 && sent < out.size()) {
      long n = sendSome(handle, out.data() + sent, out.size() - sent);
      if (n == kWouldBlock) break;
      if (n <= 0) ended = n;
      else sent += static_cast<std::size_t>(n);
    }
    char buffer[1000];
    while (ended == 1) {
      long n = receiveSome(handle, buffer, sizeof buffer);
      if (n == kWouldBlock) break;
      if (n <= 0) {
        ended = n;
      } else {
        in.append(buffer, static_cast<std::size_t>(n));
        if (echo) out.append(buffer, static_cast<std::size_t>(n));
      }
    }
    // An echo sends what it just received at once.
    while (ended == 1 && sent < out.size()) {
      long n = sendSome(handle, out.data() + sent, out.size() - sent);
      if (n == kWouldBlock) break;
      if (n <= 0) ended = n;
      else sent += static_cast<std::size_t>(n);
    }
    loop.setWant(handle, want());
  }
  void watch(EventLoop& loop) {
    loop.watch(handle, want(), [this, &loop](unsigned) { step(loop); });
  }
};

// A loopback connection: the caster's end accepted, the client's
// connected, both non-blocking.
struct Connection {
  SocketHandle listener = openTcpSocket();
  SocketHandle client = kInvalidSocket;
  SocketHandle server = kInvalidSocket;

  Connection() {
    if (!bindAnyIpv4(listener, 0) || !listenOn(listener, 1)) return;
    client = connectTcp("127.0.0.1", localPort(listener));
    if (client == kInvalidSocket ||
        testing::waitReadable(listener, testing::kWaitLimit) != 1)
      return;
    server = acceptPeer(listener);
    tunePeer(client, true);
    if (server != kInvalidSocket) tunePeer(server, true);
  }
  ~Connection() {
    closeSocket(client);
    closeSocket(server);
    closeSocket(listener);
  }
  bool ready() const { return client != kInvalidSocket && server != kInvalidSocket; }
};

template <typename Done>
void runUntil(EventLoop& loop, Done done) {
  const auto deadline = Clock::now() + testing::kWaitLimit;
  while (!done() && Clock::now() < deadline) loop.runOnce(std::chrono::milliseconds(100));
}

TEST(TlsClient, VerifiesTheServersCertificateAndNamesWhatFailed) {
  ASSERT_EQ(startSockets(), 0);
  PrivateCa ca;
  TlsLoad server = loadTlsContext(ca.certificateFile(), ca.keyFile());
  ASSERT_TRUE(server.context) << server.error;
  TlsClientLoad trusting = loadTlsClientContext(ca.caFile());
  ASSERT_TRUE(trusting.context) << trusting.error;
  TlsClientLoad other = loadTlsClientContext(ca.otherCaFile());
  ASSERT_TRUE(other.context) << other.error;
  struct Case {
    const char* host;
    const TlsClientContext* context;
    const char* failure;  // nullptr: the bytes go through
  } cases[] = {
      {"localhost", trusting.context.get(), nullptr},
      {"127.0.0.1", trusting.context.get(), nullptr},
      {"localhost", other.context.get(),
       "certificate verify failed: unable to get local issuer certificate"},
      {"example.org", trusting.context.get(), "certificate verify failed: hostname mismatch"},
      // The address is checked, not only that the certificate has one.
      {"127.0.0.2", trusting.context.get(), "certificate verify failed: IP address mismatch"},
  };
  // Several records each way, sent before the handshake has begun.
  const std::string request = testing::randomBytes(40000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.failure ? ": " : "") + (c.failure ? c.failure : ""));
    Connection connection;
    ASSERT_TRUE(connection.ready());
    ASSERT_TRUE(startTlsSession(connection.server, *server.context));
    ASSERT_TRUE(startTlsClientSession(connection.client, *c.context, c.host));
    EXPECT_TRUE(isTlsSession(connection.client));

    EventLoop loop;
    End client(connection.client, request, false);
    End echo(connection.server, "", true);
    // The first send puts the hello out and waits on the server's answer:
    // a writable socket does not wake its handler meanwhile.
    EXPECT_EQ(sendSome(client.handle, request.data(), request.size()), kWouldBlock);
    client.watch(loop);
    for (int round = 0; round < 3; ++round) loop.runOnce(std::chrono::milliseconds(0));
    EXPECT_EQ(client.wakes, 0);

    echo.watch(loop);
    runUntil(loop, [&] { return client.ended != 1 || client.in.size() >= request.size(); });
    if (!c.failure) {
      EXPECT_EQ(client.ended, 1);
      EXPECT_EQ(client.in.size(), request.size());
      EXPECT_TRUE(client.in == request);
    } else {
      EXPECT_EQ(client.ended, kTlsFailed);
      EXPECT_TRUE(echo.in.empty());
      char buffer[100];
      EXPECT_EQ(receiveSome(connection.client, buffer, sizeof buffer), kTlsFailed);
      EXPECT_EQ(sendSome(connection.client, "x", 1), kTlsFailed);
      EXPECT_EQ(tlsFailure(connection.client), c.failure);
    }
    loop.forget(connection.client);
    loop.forget(connection.server);
  }
}

// Servers a client meets that are no TLS server it may talk to: one that
// offers only TLS 1.1, and a plain port that hangs up on a TLS hello as
// the caster's own plain ports do.
TEST(TlsClient, RefusesAnOldProtocolAndNamesAServerThatHangsUp) {
  ASSERT_EQ(startSockets(), 0);
  PrivateCa ca;
  TlsClientLoad trusting = loadTlsClientContext(ca.caFile());
  ASSERT_TRUE(trusting.context) << trusting.error;

  SSL_CTX* old = SSL_CTX_new(TLS_server_method());
  ASSERT_NE(old, nullptr);
  // TLS 1.1 signs with SHA-1, which OpenSSL 3 allows at level 0 only.
  SSL_CTX_set_security_level(old, 0);
  SSL_CTX_set_min_proto_version(old, TLS1_1_VERSION);
  SSL_CTX_set_max_proto_version(old, TLS1_1_VERSION);
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(old, ca.certificateFile().c_str()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(old, ca.keyFile().c_str(), SSL_FILETYPE_PEM), 1);

  struct Case {
    const char* what;
    bool tls11;  // else: a plain port
    const char* failure;
  } cases[] = {
      // The server's alert: the client's hello offered nothing older than
      // TLS 1.2 (had it offered 1.1, the ciphers would have failed instead).
      {"TLS 1.1 only", true, "tlsv1 alert protocol version"},
      {"plain port", false, "the server closed the connection during the TLS handshake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connection connection;
    ASSERT_TRUE(connection.ready());
    ASSERT_TRUE(startTlsClientSession(connection.client, *trusting.context, "localhost"));
    SSL* ssl = nullptr;
    if (c.tls11) {
      ssl = SSL_new(old);
      SSL_set_fd(ssl, static_cast<int>(connection.server));
      SSL_set_accept_state(ssl);
    }
    bool serverDone = false;
    EventLoop loop;
    loop.watch(connection.server, kWantRead, [&](unsigned) {
      if (ssl) {
        int n = SSL_do_handshake(ssl);
        serverDone = n == 1 || SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ;
      } else {
        // The whole hello is read first, so the close is an end of stream
        // and not a reset.
        char buffer[4096];
        serverDone = receiveSome(connection.server, buffer, sizeof buffer) > 0;
        if (serverDone) ::shutdown(static_cast<int>(connection.server), SHUT_WR);
      }
      if (serverDone) loop.setWant(connection.server, 0);
    });
    End client(connection.client, "GET / HTTP/1.1\r\n\r\n", false);
    client.watch(loop);
    runUntil(loop, [&] { return client.ended != 1; });
    EXPECT_EQ(client.ended, kTlsFailed);
    EXPECT_NE(tlsFailure(connection.client).find(c.failure), std::string::npos)
        << tlsFailure(connection.client);
    SSL_free(ssl);
    loop.forget(connection.client);
    loop.forget(connection.server);
  }
  SSL_CTX_free(old);
}

TEST(TlsClient, LoadsTheSystemsTrustStoreOrOneReadableCaFile) {
  PrivateCa ca;
  const std::string missing = ca.caFile() + ".missing";
  struct Case {
    std::string file;
    const char* error;  // nullptr: loads
  } cases[] = {
      {"", nullptr},
      {ca.caFile(), nullptr},
      {missing, "No such file or directory"},
      {ca.garbageFile(), "no PEM CA certificate"},
      {ca.keyFile(), "no PEM CA certificate"},
  };
  for (const Case& c : cases) {
    TlsClientLoad load = loadTlsClientContext(c.file);
    if (!c.error) {
      EXPECT_TRUE(load.context) << c.file << ": " << load.error;
    } else {
      EXPECT_FALSE(load.context) << c.file;
      EXPECT_EQ(load.error.rfind(c.file + ": ", 0), 0u) << load.error;
      EXPECT_NE(load.error.find(c.error), std::string::npos) << load.error;
    }
  }
}

TEST(TlsClient, StartsNoSessionWithoutAHostName) {
  PrivateCa ca;
  TlsClientLoad load = loadTlsClientContext(ca.caFile());
  ASSERT_TRUE(load.context) << load.error;
  Connection connection;
  ASSERT_TRUE(connection.ready());
  EXPECT_FALSE(startTlsClientSession(connection.client, *load.context, ""));
  EXPECT_FALSE(isTlsSession(connection.client));
}

}  // namespace
}  // namespace corvanel
