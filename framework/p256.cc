// SHA256_* and SHA1_* are deprecated in OpenSSL 3 in favour of the provider
// interfaces this file exists to avoid.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "framework/p256.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>

#include "framework/ossl_ptr.h"

namespace tf {
namespace {

using BnPtr = OsslPtr<BIGNUM, BN_clear_free>;
using BnCtxPtr = OsslPtr<BN_CTX, BN_CTX_free>;
using GroupPtr = OsslPtr<EC_GROUP, EC_GROUP_free>;
using PointPtr = OsslPtr<EC_POINT, EC_POINT_free>;
using SigPtr = OsslPtr<ECDSA_SIG, ECDSA_SIG_free>;

// A try draws below the order with probability 1 - 2^-32.
constexpr int kScalarTries = 16;

// Uniform in [1, order-1], by drawing 256 bits until one fits.
BnPtr RandomScalar(const BIGNUM* order) {
  unsigned char buf[kP256ScalarBytes];
  for (int i = 0; i < kScalarTries; ++i) {
    if (!RandomBytes(buf, sizeof buf)) break;
    BnPtr k(BN_bin2bn(buf, sizeof buf, nullptr));
    OPENSSL_cleanse(buf, sizeof buf);
    if (!k) break;
    if (!BN_is_zero(k.get()) && BN_cmp(k.get(), order) < 0) {
      BN_set_flags(k.get(), BN_FLG_CONSTTIME);
      return k;
    }
  }
  OPENSSL_cleanse(buf, sizeof buf);
  return nullptr;
}

struct Curve {
  GroupPtr group;
  BnCtxPtr ctx;
  const BIGNUM* order = nullptr;
};

base::Result<Curve> P256() {
  Curve c{GroupPtr(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)), BnCtxPtr(BN_CTX_new())};
  if (!c.group || !c.ctx) return base::Status::Error("cannot set up the P-256 curve");
  c.order = EC_GROUP_get0_order(c.group.get());
  return c;
}

// scalar * G
PointPtr TimesGenerator(const Curve& c, const BIGNUM* scalar) {
  PointPtr p(EC_POINT_new(c.group.get()));
  if (!p || !EC_POINT_mul(c.group.get(), p.get(), scalar, nullptr, nullptr, c.ctx.get())) {
    return nullptr;
  }
  return p;
}

}  // namespace

bool RandomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

base::Result<P256Key> GenerateP256Key() {
  auto curve = P256();
  if (!curve.ok()) return curve.status();
  BnPtr d = RandomScalar(curve->order);
  if (!d) return base::Status::Error("cannot draw a random key");
  PointPtr q = TimesGenerator(*curve, d.get());
  P256Key key;
  key.point.resize(kP256PointBytes);
  std::string scalar(kP256ScalarBytes, '\0');
  if (!q ||
      EC_POINT_point2oct(curve->group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED,
                         reinterpret_cast<unsigned char*>(key.point.data()), key.point.size(),
                         curve->ctx.get()) != kP256PointBytes ||
      BN_bn2binpad(d.get(), reinterpret_cast<unsigned char*>(scalar.data()),
                   static_cast<int>(scalar.size())) != static_cast<int>(kP256ScalarBytes)) {
    return base::Status::Error("cannot compute the public key");
  }
  key.scalar = base::Secret(std::move(scalar));
  return key;
}

base::Result<std::string> SignSha256(const P256Key& key, std::string_view message) {
  const base::Status failed = base::Status::Error("cannot sign");
  auto curve = P256();
  if (!curve.ok()) return curve.status();
  BN_CTX* ctx = curve->ctx.get();
  const BIGNUM* n = curve->order;
  const std::string& scalar = key.scalar.Reveal();
  BnPtr d(BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()),
                    static_cast<int>(scalar.size()), nullptr));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_CTX sha;
  if (!d || !SHA256_Init(&sha) || !SHA256_Update(&sha, message.data(), message.size()) ||
      !SHA256_Final(digest, &sha)) {
    return failed;
  }
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  BnPtr e(BN_bin2bn(digest, sizeof digest, nullptr));  // the digest is as wide as n
  BnPtr n_minus_2(BN_dup(n));
  if (!e || !n_minus_2 || !BN_sub_word(n_minus_2.get(), 2)) return failed;

  // s = k^-1 (e + r d) mod n with r = x(kG) mod n, on OpenSSL's big numbers
  // rather than through an EC_KEY, which would initialise OpenSSL's engines
  // and read its configuration. The key lives for one process and signs one
  // certificate. k^-1 = k^(n-2) mod n, in constant time. A zero r or s
  // (probability about 2^-256) takes a new nonce.
  for (int i = 0; i < kScalarTries; ++i) {
    BnPtr k = RandomScalar(n);
    if (!k) return failed;
    PointPtr kg = TimesGenerator(*curve, k.get());
    BnPtr x(BN_new());
    BnPtr r(BN_new());
    BnPtr kinv(BN_new());
    BnPtr s(BN_new());
    if (!kg || !x || !r || !kinv || !s ||
        !EC_POINT_get_affine_coordinates(curve->group.get(), kg.get(), x.get(), nullptr, ctx) ||
        !BN_nnmod(r.get(), x.get(), n, ctx) ||
        !BN_mod_exp_mont_consttime(kinv.get(), k.get(), n_minus_2.get(), n, ctx, nullptr) ||
        !BN_mod_mul(s.get(), r.get(), d.get(), n, ctx) ||
        !BN_mod_add(s.get(), s.get(), e.get(), n, ctx) ||
        !BN_mod_mul(s.get(), s.get(), kinv.get(), n, ctx)) {
      return failed;
    }
    if (BN_is_zero(r.get()) || BN_is_zero(s.get())) continue;
    // ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }
    SigPtr sig(ECDSA_SIG_new());
    if (!sig || !ECDSA_SIG_set0(sig.get(), r.get(), s.get())) return failed;
    r.release();
    s.release();
    unsigned char* der = nullptr;
    int len = i2d_ECDSA_SIG(sig.get(), &der);
    if (len <= 0) return failed;
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    return out;
  }
  return failed;
}

std::string KeyIdentifier(const P256Key& key) {
  unsigned char id[SHA_DIGEST_LENGTH];
  SHA_CTX sha;
  SHA1_Init(&sha);
  SHA1_Update(&sha, key.point.data(), key.point.size());
  SHA1_Final(id, &sha);
  return std::string(reinterpret_cast<char*>(id), sizeof id);
}

}  // namespace tf
