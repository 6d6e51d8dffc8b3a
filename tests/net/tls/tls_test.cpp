// The socket layer's TLS: which certificate and key pairs it takes, and a
// session laid over an accepted connection, read through the event loop in
// pieces smaller than a TLS record: the bytes that wait decrypted in the
// session, which no socket readiness shows, still reach the handler.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/loop/event_loop.h"
#include "net/net.h"
#include "net/tls/tls.h"
#include "test_support.h"

namespace corvanel {
namespace {

// A self-signed EC certificate and its key, written as PEM files into a
// folder of the test's own; the key file readable by its owner only.
class Pair {
 public:
  Pair() : folder_(::mkdtemp(name_) ? name_ : "") {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());
    if (FILE* out = std::fopen(certificateFile().c_str(), "w")) {
      PEM_write_X509(out, certificate);
      std::fclose(out);
    }
    if (FILE* out = std::fopen(keyFile().c_str(), "w")) {
      ::chmod(keyFile().c_str(), 0600);
      PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
      std::fclose(out);
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
  ~Pair() {
    std::remove(certificateFile().c_str());
    std::remove(keyFile().c_str());
    ::rmdir(folder_.c_str());
  }
  std::string certificateFile() const { return folder_ + "/cert.pem"; }
  std::string keyFile() const { return folder_ + "/key.pem"; }

 private:
  char name_[32] = "/tmp/corvanel-tls-XXXXXX";
  std::string folder_;
};

TEST(TlsLoad, TakesOnlyAUsablePairWithAPrivateKey) {
  Pair good;
  Pair other;
  const std::string missing = good.certificateFile() + ".missing";
  struct Case {
    const char* what;
    std::string certificate, key;
    unsigned keyMode;
    const char* error;  // nullptr: loads
  } cases[] = {
      {"good", good.certificateFile(), good.keyFile(), 0600, nullptr},
      {"group may read", good.certificateFile(), good.keyFile(), 0640, nullptr},
      {"others may read", good.certificateFile(), good.keyFile(), 0644,
       "others may read or change this private key (mode 0644)"},
      // A file that cannot be opened says why, as the system does.
      {"no certificate", missing, good.keyFile(), 0600,
       ".missing: No such file or directory"},
      {"key as certificate", good.keyFile(), good.keyFile(), 0600, "no PEM certificate"},
      {"certificate as key", good.certificateFile(), good.certificateFile(), 0600,
       "no PEM private key"},
      {"another's key", good.certificateFile(), other.keyFile(), 0600,
       "not the key of the certificate"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(c.key.c_str(), c.keyMode), 0) << c.what;
    TlsLoad load = loadTlsContext(c.certificate, c.key);
    if (!c.error) {
      EXPECT_TRUE(load.context) << c.what << ": " << load.error;
    } else {
      EXPECT_FALSE(load.context) << c.what;
      EXPECT_NE(load.error.find(c.error), std::string::npos) << c.what << ": " << load.error;
    }
  }
}

TEST(TlsSession, RecordsReadInSmallPiecesAllReachTheHandler) {
  ASSERT_EQ(startSockets(), 0);
  Pair pair;
  TlsLoad load = loadTlsContext(pair.certificateFile(), pair.keyFile());
  ASSERT_TRUE(load.context) << load.error;

  SocketHandle listener = openTcpSocket();
  ASSERT_TRUE(bindAnyIpv4(listener, 0) && listenOn(listener, 1));
  SocketHandle client = connectTcp("127.0.0.1", localPort(listener));
  ASSERT_NE(client, kInvalidSocket);
  ASSERT_EQ(testing::waitReadable(listener, testing::kWaitLimit), 1);
  SocketHandle accepted = acceptPeer(listener);
  ASSERT_NE(accepted, kInvalidSocket);
  tunePeer(accepted, false);
  ASSERT_TRUE(startTlsSession(accepted, *load.context));
  EXPECT_TRUE(isTlsSession(accepted));

  // One record of 16,000 bytes, then nothing more: the socket is never
  // readable again once the record has been taken from it.
  const std::string data = testing::randomBytes(16000, 11);
  std::thread peer([&] {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, static_cast<int>(client));
    if (SSL_connect(ssl) == 1) SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    SSL_free(ssl);
    SSL_CTX_free(context);
  });

  EventLoop loop;
  std::string got;
  bool failed = false;
  loop.watch(accepted, kWantRead, [&](unsigned) {
    char piece[100];
    long n = receiveSome(accepted, piece, sizeof piece);
    if (n > 0) got.append(piece, static_cast<std::size_t>(n));
    if (n != kWouldBlock && n <= 0) failed = true;
  });
  const auto deadline = Clock::now() + testing::kWaitLimit;
  while (got.size() < data.size() && !failed && Clock::now() < deadline)
    loop.runOnce(std::chrono::milliseconds(100));
  peer.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);

  loop.forget(accepted);
  closeSocket(accepted);
  EXPECT_FALSE(isTlsSession(accepted));
  closeSocket(client);
  closeSocket(listener);
}

}  // namespace
}  // namespace corvanel
