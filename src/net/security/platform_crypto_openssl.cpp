/*
 * Hashes and draws random bytes through OpenSSL, taking only a return of exactly 1 as success.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "net/security/platform_crypto.h"

namespace corvanel {

bool sha512(std::string_view bytes, Sha512Digest& out) {
  unsigned int size = 0;
  return EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha512(),
                    nullptr) == 1 &&
         size == out.size();
}

bool randomBytes(unsigned char* out, std::size_t size) {
  // RAND_bytes takes an int, so a larger size would not survive the cast.
  if (size > static_cast<std::size_t>(INT_MAX)) return false;
  return RAND_bytes(out, static_cast<int>(size)) == 1;
}

}  // namespace corvanel
