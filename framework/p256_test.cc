// Keys and signatures checked with OpenSSL's own verification, so a fault in
// the arithmetic shows as a signature OpenSSL refuses.
#include "framework/p256.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>
#include <set>

namespace tf {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Builds a public-only key from the raw point through OpenSSL's EVP interface, a separate route
// from the curve calls under test. Returns null when OpenSSL refuses the point.
PkeyPtr PublicKey(const std::string& point) {
  // The parameters borrow these buffers, so `point` must outlive the fromdata call. The length 0
  // makes OpenSSL measure the group name itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("P-256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()),
                                        point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) <= 0 ||
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) {
    key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  return PkeyPtr(key);
}

// False covers a failed set-up as well as a refused signature, so a negative check means something
// only beside a positive one. EVP_DigestVerify hashes the message itself and can return negative
// values, hence the comparison with 1.
bool Verifies(EVP_PKEY* key, const std::string& message, const std::string& sig) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

TEST(P256Test, SignaturesVerifyUnderTheKeyAndNoOther) {
  auto key = GenerateP256Key();
  auto other = GenerateP256Key();
  ASSERT_TRUE(key.ok() && other.ok());
  ASSERT_EQ(key->point.size(), kP256PointBytes);
  ASSERT_EQ(key->scalar.Reveal().size(), kP256ScalarBytes);
  PkeyPtr pub = PublicKey(key->point);
  PkeyPtr other_pub = PublicKey(other->point);
  ASSERT_TRUE(pub) << "public point not on the curve";
  ASSERT_TRUE(other_pub);

  std::set<std::string> seen;
  // Lengths 0, 3 and 5000 cover empty input, a single SHA-256 block and many blocks.
  for (const std::string& message : {std::string(), std::string("tbs"), std::string(5000, 'x')}) {
    // Repeats matter because r and s are random: one with its top bit set takes an extra zero byte
    // in DER, so signature lengths vary.
    for (int i = 0; i < 8; ++i) {
      auto sig = SignSha256(*key, message);
      ASSERT_TRUE(sig.ok()) << sig.error();
      EXPECT_TRUE(Verifies(pub.get(), message, *sig)) << "message of " << message.size();
      EXPECT_FALSE(Verifies(other_pub.get(), message, *sig));
      EXPECT_FALSE(Verifies(pub.get(), message + "!", *sig));
      // Under one key and message, a repeated nonce would give the same r and s, thus identical
      // bytes, and the insert would fail.
      EXPECT_TRUE(seen.insert(*sig).second) << "a nonce came back";
    }
  }
}

TEST(P256Test, KeyIdentifierIsTheHashOfThePoint) {
  auto a = GenerateP256Key();
  auto b = GenerateP256Key();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->point, b->point);
  EXPECT_EQ(KeyIdentifier(*a).size(), 20u);
  EXPECT_NE(KeyIdentifier(*a), KeyIdentifier(*b));
  unsigned char want[20];
  unsigned int n = 0;
  // Hashes all 65 bytes of the point, the leading 0x04 included, by a second route.
  ASSERT_EQ(EVP_Digest(a->point.data(), a->point.size(), want, &n, EVP_sha1(), nullptr), 1);
  EXPECT_EQ(KeyIdentifier(*a), std::string(reinterpret_cast<char*>(want), n));
}

}  // namespace
}  // namespace tf
