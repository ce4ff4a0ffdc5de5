// P-256 keys and ECDSA signatures on OpenSSL's curve arithmetic, with the
// randomness taken from the kernel (getrandom). OpenSSL 3's key and
// signature interfaces first fetch their algorithms from a provider and
// instantiate its random generator: at start-up that costs more than
// everything else the plug-in does before its handshake line.
#pragma once

#include <string>
#include <string_view>

#include "base/secret.h"
#include "base/status.h"

namespace tf {

inline constexpr size_t kP256PointBytes = 65;   // 0x04 || X || Y
inline constexpr size_t kP256ScalarBytes = 32;  // big-endian

struct P256Key {
  std::string point;     // public, uncompressed
  base::Secret scalar;   // private
};

// Fills `n` bytes from the kernel's random source; false when it fails.
bool RandomBytes(void* out, size_t n);

// A fresh key pair: the scalar uniform in [1, n-1].
base::Result<P256Key> GenerateP256Key();

// ECDSA with SHA-256 of `message` under `key`: the DER ECDSA-Sig-Value
// (SEQUENCE { INTEGER r, INTEGER s }), with a fresh random nonce.
base::Result<std::string> SignSha256(const P256Key& key, std::string_view message);

// The SHA-1 of the public point: a certificate's subject key identifier.
std::string KeyIdentifier(const P256Key& key);

}  // namespace tf
