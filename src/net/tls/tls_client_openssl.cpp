// TLS client sessions with OpenSSL 3: the caster's own connections to an
// upstream caster. The session is laid over a connected socket before a
// byte is sent, so the handshake runs inside the first send or receive as
// a server session's does (tls_openssl.cpp).
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/tls/tls.h"
#include "net/tls/tls_openssl_session.h"

namespace corvanel {

class TlsClientContext {
 public:
  explicit TlsClientContext(SSL_CTX* context) : context_(context) {}
  ~TlsClientContext() { SSL_CTX_free(context_); }
  TlsClientContext(const TlsClientContext&) = delete;
  TlsClientContext& operator=(const TlsClientContext&) = delete;
  SSL_CTX* get() const { return context_; }

 private:
  SSL_CTX* context_;
};

namespace {

// An address literal as the certificate's IP entries hold it; a host in
// brackets (an IPv6 address as a URL writes it) is taken without them.
ASN1_OCTET_STRING* addressOf(const std::string& hostName) {
  std::string bare = hostName;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(bare.c_str());
  ERR_clear_error();
  return address;
}

}  // namespace

TlsClientLoad loadTlsClientContext(const std::string& caFile) {
  TlsClientLoad load;
  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) {
    load.error = "TLS: " + tlsOpenssl::libraryError();
    return load;
  }
  auto owned = std::make_shared<TlsClientContext>(context);
  if (!tlsOpenssl::applySafeDefaults(context, load.error)) return load;
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (caFile.empty()) {
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
      load.error = "the system's trust store: " + tlsOpenssl::libraryError();
      return load;
    }
  } else {
    if (!tlsOpenssl::openable(caFile, load.error)) return load;
    if (SSL_CTX_load_verify_file(context, caFile.c_str()) != 1) {
      load.error = caFile + ": no PEM CA certificate (" + tlsOpenssl::libraryError() + ")";
      return load;
    }
  }
  load.context = std::move(owned);
  return load;
}

bool startTlsClientSession(SocketHandle handle, const TlsClientContext& context,
                           const std::string& hostName) {
  if (hostName.empty()) return false;
  SSL* ssl = SSL_new(context.get());
  if (!ssl) {
    ERR_clear_error();
    return false;
  }
  bool named;
  if (ASN1_OCTET_STRING* address = addressOf(hostName)) {
    // An address is checked against the certificate's IP entries, and sent
    // as no server name: SNI carries DNS names only.
    named = X509_VERIFY_PARAM_set1_ip(SSL_get0_param(ssl), ASN1_STRING_get0_data(address),
                                      static_cast<std::size_t>(ASN1_STRING_length(address))) == 1;
    ASN1_OCTET_STRING_free(address);
  } else {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named = SSL_set_tlsext_host_name(ssl, hostName.c_str()) == 1 &&
            SSL_set1_host(ssl, hostName.c_str()) == 1;
  }
  if (!named) {
    SSL_free(ssl);
    ERR_clear_error();
    return false;
  }
  SSL_set_connect_state(ssl);
  return tlsOpenssl::installSession(handle, ssl, true);
}

}  // namespace corvanel
