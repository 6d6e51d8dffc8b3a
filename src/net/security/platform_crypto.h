// The two cryptographic primitives the caster takes from its platform:
// SHA-512, for the SHA-512 crypt hashes of the accounts files, and random
// bytes, for new salts. OpenSSL on POSIX (platform_crypto_openssl.cpp), the
// system's CNG (bcrypt.dll) on Windows (platform_crypto_windows.cpp); the
// crypt algorithm on top of them is the caster's own.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace corvanel {

using Sha512Digest = std::array<unsigned char, 64>;

// False if the platform could not hash (out is then not to be used).
bool sha512(std::string_view bytes, Sha512Digest& out);

// Fills out with bytes from the system's cryptographic generator; false if
// it failed (out is then not to be used).
bool randomBytes(unsigned char* out, std::size_t size);

}  // namespace corvanel
