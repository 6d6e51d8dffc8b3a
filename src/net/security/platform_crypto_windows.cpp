#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <climits>

#include "net/security/platform_crypto.h"

namespace corvanel {
namespace {

// Opened once for the process: a provider handle may be shared by threads,
// and opening one costs more than a hash.
BCRYPT_ALG_HANDLE sha512Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA512_ALGORITHM, nullptr, 0) < 0)
      return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
    return opened;
  }();
  return provider;
}

}  // namespace

bool sha512(std::string_view bytes, Sha512Digest& out) {
  BCRYPT_ALG_HANDLE provider = sha512Provider();
  if (provider == nullptr || bytes.size() > ULONG_MAX) return false;
  // BCryptHash takes its input as writable, though it only reads it.
  return BCryptHash(provider, nullptr, 0,
                    reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                    static_cast<ULONG>(bytes.size()), out.data(),
                    static_cast<ULONG>(out.size())) >= 0;
}

bool randomBytes(unsigned char* out, std::size_t size) {
  if (size > ULONG_MAX) return false;
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace corvanel
