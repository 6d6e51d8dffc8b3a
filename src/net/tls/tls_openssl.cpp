// TLS with OpenSSL 3 (Debian's libssl-dev). Sessions are non-blocking:
// the handshake advances inside receives, and a record that has to wait
// for the other direction is told to the event loop (tls_sessions.h).
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/files/secret_files.h"
#include "net/tls/tls.h"
#include "net/tls/tls_openssl_session.h"
#include "net/tls/tls_sessions.h"

namespace corvanel {

namespace tlsTable {
std::atomic<Slot*> pages[kPages];
}  // namespace tlsTable

class TlsContext {
 public:
  explicit TlsContext(SSL_CTX* context) : context_(context) {}
  ~TlsContext() { SSL_CTX_free(context_); }
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  SSL_CTX* get() const { return context_; }

 private:
  SSL_CTX* context_;
};

using tlsOpenssl::applySafeDefaults;
using tlsOpenssl::installSession;
using tlsOpenssl::libraryError;

namespace {

// The "intermediate" profile of the widely used server configuration
// guides: TLS 1.2 with forward secrecy and AEAD ciphers only; TLS 1.3's
// own suites are all good and left as OpenSSL orders them.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:"
    "DHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:prime256v1:secp384r1";
// A TLS record starts with its type (22: handshake) and version 3.x.
constexpr unsigned char kHandshakeRecord = 0x16;
// No key file is that large; a wrong path (a disk image) is not read whole.
constexpr off_t kLargestKeyFile = 1024 * 1024;

thread_local std::vector<SocketHandle> attention;

// The key file's bytes, or why it may not be used.
bool readKeyFile(const std::string& path, std::string& text, std::string& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) {
    error = path + ": " + openProblem(path, errno);
    return false;
  }
  struct stat status {};
  bool good = false;
  if (::fstat(fd, &status) != 0) {
    error = path + ": " + std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    error = path + ": not a regular file";
  } else if ((status.st_mode & 0026) != 0) {
    // Group write, other read, other write: as the accounts file.
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(status.st_mode) & 07777);
    error = path + ": others may read or change this private key (mode " + octal +
            "); chmod 600 or 640 it";
    if (isMountedSecret(path)) error += mountedSecretAdvice();
  } else if (status.st_size > kLargestKeyFile) {
    error = path + ": larger than 1 MiB, not a key";
  } else {
    good = true;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == -1 && errno == EINTR) continue;
      if (n == -1) {
        error = path + ": " + std::strerror(errno);
        good = false;
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
  }
  ::close(fd);
  return good;
}

bool useKey(SSL_CTX* context, const std::string& path, std::string& error) {
  std::string text;
  bool read = readKeyFile(path, text, error);
  EVP_PKEY* key = nullptr;
  if (read) {
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio) key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  }
  OPENSSL_cleanse(text.data(), text.size());
  if (!read) return false;
  if (!key) {
    error = path + ": no PEM private key (" + libraryError() + ")";
    return false;
  }
  // Either fails when the key is not the certificate's.
  bool used = SSL_CTX_use_PrivateKey(context, key) == 1;
  EVP_PKEY_free(key);
  if (!used || SSL_CTX_check_private_key(context) != 1) {
    error = path + ": not the key of the certificate (" + libraryError() + ")";
    return false;
  }
  return true;
}

SSL_CTX* newServerContext(std::string& error) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context) {
    error = "TLS: " + libraryError();
    return nullptr;
  }
  if (!applySafeDefaults(context, error)) {
    SSL_CTX_free(context);
    return nullptr;
  }
  SSL_CTX_set_dh_auto(context, 1);
  return context;
}

void setSlot(SocketHandle handle, TlsSession* session) {
  const std::size_t page = static_cast<std::size_t>(handle) >> tlsTable::kPageBits;
  tlsTable::Slot* slots = tlsTable::pages[page].load(std::memory_order_acquire);
  if (!slots) {
    auto* fresh = new tlsTable::Slot[tlsTable::kPageSize]();
    if (tlsTable::pages[page].compare_exchange_strong(slots, fresh,
                                                      std::memory_order_acq_rel)) {
      slots = fresh;
    } else {
      delete[] fresh;
    }
  }
  // Pages stay for the whole run: a lookup on another thread may hold one.
  slots[handle & (tlsTable::kPageSize - 1)].store(session, std::memory_order_release);
}

void setExtraWant(TlsSession& session, unsigned want) {
  if (session.extraWant == want) return;
  session.extraWant = want;
  attention.push_back(session.handle);
}

bool inClientHandshake(const TlsSession& session) {
  return session.client && !SSL_is_init_finished(session.ssl);
}

// A server that hangs up in the middle of the handshake is most often no
// TLS server at all, or one that would not take this client's offer.
long closedInHandshake(TlsSession& session) {
  ERR_clear_error();
  session.failure = "the server closed the connection during the TLS handshake";
  return kTlsFailed;
}

// Why the handshake failed. A client names the check its peer's
// certificate failed (OpenSSL's own "certificate verify failed" says only
// that one did).
long failHandshake(TlsSession& session) {
  if (session.client) {
    const long verified = SSL_get_verify_result(session.ssl);
    if (verified != X509_V_OK) {
      ERR_clear_error();
      session.failure = std::string("certificate verify failed: ") +
                        X509_verify_cert_error_string(verified);
      return kTlsFailed;
    }
    if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
      return closedInHandshake(session);
  }
  session.failure = libraryError();
  return kTlsFailed;
}

}  // namespace

namespace tlsOpenssl {

bool openable(const std::string& path, std::string& error) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) {
    error = path + ": " + (errno != 0 ? std::strerror(errno) : "cannot be opened");
    return false;
  }
  std::fclose(file);
  return true;
}

std::string libraryError() {
  unsigned long code = ERR_peek_last_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason ? reason : "unknown TLS error";
}

bool applySafeDefaults(SSL_CTX* context, std::string& error) {
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                   SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A send may take part of what it is given, and is retried from a queue
  // that may have moved, as a plain send is.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE |
                                SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1 ||
      SSL_CTX_set1_groups_list(context, kGroups) != 1) {
    error = "TLS: " + libraryError();
    return false;
  }
  return true;
}

bool installSession(SocketHandle handle, SSL* ssl, bool client) {
  if (static_cast<std::size_t>(handle) >> tlsTable::kPageBits >= tlsTable::kPages ||
      SSL_set_fd(ssl, static_cast<int>(handle)) != 1) {
    SSL_free(ssl);
    ERR_clear_error();
    return false;
  }
  auto* session = new TlsSession;
  session->ssl = ssl;
  session->handle = handle;
  session->client = client;
  session->started = client;
  setSlot(handle, session);
  return true;
}

}  // namespace tlsOpenssl

bool tlsAvailable() { return true; }

TlsLoad loadTlsContext(const std::string& certificateFile, const std::string& keyFile) {
  TlsLoad load;
  ERR_clear_error();
  SSL_CTX* context = newServerContext(load.error);
  if (!context) return load;
  auto owned = std::make_shared<TlsContext>(context);
  if (!tlsOpenssl::openable(certificateFile, load.error)) return load;
  if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
    load.error = certificateFile + ": no PEM certificate (" + libraryError() + ")";
    return load;
  }
  if (!useKey(context, keyFile, load.error)) return load;
  load.context = std::move(owned);
  return load;
}

bool startTlsSession(SocketHandle handle, const TlsContext& context) {
  SSL* ssl = SSL_new(context.get());
  if (!ssl) return false;
  SSL_set_accept_state(ssl);
  return installSession(handle, ssl, false);
}

bool isTlsSession(SocketHandle handle) { return tlsSessionOf(handle) != nullptr; }

std::string tlsFailure(SocketHandle handle) {
  TlsSession* session = tlsSessionOf(handle);
  return session && !session->failure.empty() ? session->failure : "no TLS handshake";
}

long tlsReceive(TlsSession& session, char* buffer, std::size_t size) {
  if (!session.failure.empty()) return kTlsFailed;
  if (!session.started) {
    // One byte peeked tells a TLS client from plain text before OpenSSL
    // answers it with an alert the peer cannot read.
    unsigned char first = 0;
    ssize_t n;
    do {
      n = ::recv(static_cast<int>(session.handle), &first, 1, MSG_PEEK);
    } while (n == -1 && errno == EINTR);
    if (n == 0) return 0;
    if (n == -1) return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : -1;
    if (first != kHandshakeRecord) return kNotTls;
    session.started = true;
  }
  for (;;) {
    ERR_clear_error();
    int n = SSL_read(session.ssl, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0) {
      setExtraWant(session, 0);
      if (SSL_pending(session.ssl) > 0) attention.push_back(session.handle);
      return n;
    }
    switch (SSL_get_error(session.ssl, n)) {
      case SSL_ERROR_WANT_READ:
        // A send that waits on the handshake's next read still does; once
        // the handshake is done, nothing but this receive waits on reads.
        setExtraWant(session,
                     SSL_is_init_finished(session.ssl) ? 0 : session.extraWant & kWantRead);
        return kWouldBlock;
      case SSL_ERROR_WANT_WRITE:
        setExtraWant(session, kWantWrite);
        return kWouldBlock;
      case SSL_ERROR_ZERO_RETURN:
        // An end without close_notify is taken as one (see
        // applySafeDefaults), a server's hang-up in the handshake too.
        return inClientHandshake(session) ? closedInHandshake(session) : 0;
      case SSL_ERROR_SYSCALL:
        if (errno == EINTR) continue;
        if (errno != 0) return -1;
        return inClientHandshake(session) ? closedInHandshake(session) : 0;
      default:
        if (SSL_is_init_finished(session.ssl)) return -1;
        return failHandshake(session);
    }
  }
}

long tlsSend(TlsSession& session, const char* data, std::size_t size) {
  if (!session.failure.empty()) return kTlsFailed;
  if (size == 0) return 0;
  for (;;) {
    ERR_clear_error();
    int n = SSL_write(session.ssl, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0) {
      setExtraWant(session, 0);
      return n;
    }
    switch (SSL_get_error(session.ssl, n)) {
      case SSL_ERROR_WANT_WRITE:
        // A receive that waited to send waits on the same room.
        setExtraWant(session, session.extraWant & kWantWrite);
        return kWouldBlock;
      case SSL_ERROR_WANT_READ:
        setExtraWant(session, kWantRead);
        return kWouldBlock;
      case SSL_ERROR_ZERO_RETURN:
        return inClientHandshake(session) ? closedInHandshake(session) : -1;
      case SSL_ERROR_SYSCALL:
        if (errno == EINTR) continue;
        if (errno == 0 && inClientHandshake(session)) return closedInHandshake(session);
        return -1;
      default:
        if (!SSL_is_init_finished(session.ssl)) return failHandshake(session);
        ERR_clear_error();
        return -1;
    }
  }
}

void endTlsSession(SocketHandle handle, TlsSession* session) {
  setSlot(handle, nullptr);
  // A close_notify where there is room for it; a peer that wants no more
  // gets its end without it.
  if (SSL_is_init_finished(session->ssl)) SSL_shutdown(session->ssl);
  ERR_clear_error();
  SSL_free(session->ssl);
  delete session;
}

unsigned tlsExtraWant(SocketHandle handle) {
  TlsSession* session = tlsSessionOf(handle);
  return session ? session->extraWant : 0;
}

bool tlsHasPending(SocketHandle handle) {
  TlsSession* session = tlsSessionOf(handle);
  return session && SSL_pending(session->ssl) > 0;
}

std::vector<SocketHandle>& tlsAttention() { return attention; }

}  // namespace corvanel
