#include "framework/tls.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

namespace tf {
namespace {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

constexpr long kBackdateSeconds = 30;
constexpr long kValiditySeconds = 262980L * 3600;  // about thirty years

struct Extension {
  int nid;
  const char* value;
};
constexpr Extension kExtensions[] = {
    {NID_basic_constraints, "critical,CA:TRUE"},
    {NID_key_usage, "critical,digitalSignature,keyCertSign"},
    {NID_ext_key_usage, "serverAuth,clientAuth"},
    {NID_subject_alt_name, "DNS:localhost"},
    {NID_subject_key_identifier, "hash"},
};

// The key's public point (uncompressed) and private scalar, read as
// parameters: encoding the key through OpenSSL's encoders costs more than
// everything else in the certificate together, and the DER forms needed here
// are fixed.
struct EcKeyParts {
  std::string point;   // 0x04 || X || Y
  std::string scalar;  // 32 bytes, big-endian
};
constexpr size_t kP256PointBytes = 65;
constexpr size_t kP256ScalarBytes = 32;

base::Result<EcKeyParts> KeyParts(EVP_PKEY* key) {
  EcKeyParts parts;
  parts.point.resize(kP256PointBytes);
  size_t n = 0;
  if (!EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY,
                                       reinterpret_cast<unsigned char*>(parts.point.data()),
                                       parts.point.size(), &n) ||
      n != kP256PointBytes) {
    return base::Status::Error("cannot read the server key");
  }
  BIGNUM* priv = nullptr;
  if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &priv)) {
    return base::Status::Error("cannot read the server key");
  }
  std::unique_ptr<BIGNUM, Deleter<BN_clear_free>> owned(priv);
  parts.scalar.resize(kP256ScalarBytes);
  if (BN_bn2binpad(priv, reinterpret_cast<unsigned char*>(parts.scalar.data()),
                   static_cast<int>(parts.scalar.size())) != static_cast<int>(kP256ScalarBytes)) {
    return base::Status::Error("cannot read the server key");
  }
  return parts;
}

// SubjectPublicKeyInfo: id-ecPublicKey with the named curve prime256v1.
base::Status SetPublicKey(X509* cert, const std::string& point) {
  auto* enc = static_cast<unsigned char*>(OPENSSL_malloc(point.size()));
  if (enc == nullptr) return base::Status::Error("cannot set certificate name or key");
  memcpy(enc, point.data(), point.size());
  if (!X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(cert), OBJ_nid2obj(NID_X9_62_id_ecPublicKey),
                              V_ASN1_OBJECT, OBJ_nid2obj(NID_X9_62_prime256v1), enc,
                              static_cast<int>(point.size()))) {
    OPENSSL_free(enc);
    return base::Status::Error("cannot set certificate name or key");
  }
  return base::OkStatus();
}

// SEC 1 ECPrivateKey of a P-256 key, as PEM ("EC PRIVATE KEY"):
// SEQUENCE { INTEGER 1, OCTET STRING scalar, [0] { OID prime256v1 },
//            [1] { BIT STRING point } }.
std::string EcPrivateKeyPem(const EcKeyParts& k) {
  static constexpr unsigned char kHead[] = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
  static constexpr unsigned char kMiddle[] = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce,
                                              0x3d, 0x03, 0x01, 0x07, 0xa1, 0x44, 0x03, 0x42, 0x00};
  std::string der(reinterpret_cast<const char*>(kHead), sizeof kHead);
  der += k.scalar;
  der.append(reinterpret_cast<const char*>(kMiddle), sizeof kMiddle);
  der += k.point;
  std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                          reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<int>(der.size()));
  b64.resize(n > 0 ? static_cast<size_t>(n) : 0);
  std::string pem = "-----BEGIN EC PRIVATE KEY-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
  pem += "-----END EC PRIVATE KEY-----\n";
  OPENSSL_cleanse(der.data(), der.size());
  OPENSSL_cleanse(b64.data(), b64.size());
  return pem;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, n > 0 ? static_cast<size_t>(n) : 0);
}

base::Status SetSerial(X509* cert) {
  BnPtr bn(BN_new());
  if (!bn || !BN_rand(bn.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert))) {
    return base::Status::Error("cannot make a certificate serial number");
  }
  return base::OkStatus();
}

base::Status FillCertificate(X509* cert, EVP_PKEY* key, const std::string& point) {
  if (!X509_set_version(cert, 2)) return base::Status::Error("cannot set certificate version");
  if (auto s = SetSerial(cert); !s.ok()) return s;
  if (!X509_gmtime_adj(X509_getm_notBefore(cert), -kBackdateSeconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert), kValiditySeconds)) {
    return base::Status::Error("cannot set certificate validity");
  }
  X509_NAME* name = X509_get_subject_name(cert);
  if (!X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) ||
      !X509_set_issuer_name(cert, name)) {
    return base::Status::Error("cannot set certificate name or key");
  }
  if (auto s = SetPublicKey(cert, point); !s.ok()) return s;
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (const Extension& e : kExtensions) {
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, e.nid, e.value));
    if (!ext || !X509_add_ext(cert, ext.get(), -1)) {
      return base::Status::Error("cannot add a certificate extension");
    }
  }
  if (X509_sign(cert, key, EVP_sha256()) <= 0) {
    return base::Status::Error("cannot sign the certificate");
  }
  return base::OkStatus();
}

// Certificate ::= SEQUENCE { tbsCertificate SEQUENCE, signatureAlgorithm
// SEQUENCE, signature BIT STRING }, spanning all of `der`.
bool LooksLikeCertificate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  long len = 0;
  int tag = 0;
  int cls = 0;
  if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) != V_ASN1_CONSTRUCTED ||
      tag != V_ASN1_SEQUENCE || p + len != end) {
    return false;
  }
  for (int want : {V_ASN1_SEQUENCE, V_ASN1_SEQUENCE, V_ASN1_BIT_STRING}) {
    int ret = ASN1_get_object(&p, &len, &tag, &cls, end - p);
    bool constructed = want == V_ASN1_SEQUENCE;
    // 0x80: malformed or too long; 0x21: indefinite length, not DER.
    if (ret != (constructed ? V_ASN1_CONSTRUCTED : 0) || tag != want || cls != V_ASN1_UNIVERSAL ||
        len > end - p) {
      return false;
    }
    p += len;
  }
  return p == end;
}

}  // namespace

base::Result<ServerCertificate> GenerateServerCertificate() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  X509Ptr cert(X509_new());
  if (!key || !cert) return base::Status::Error("cannot generate the server key");
  auto parts = KeyParts(key.get());
  if (!parts.ok()) return parts.status();
  if (auto s = FillCertificate(cert.get(), key.get(), parts->point); !s.ok()) return s;

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr der_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !der_bio || !PEM_write_bio_X509(cert_bio.get(), cert.get()) ||
      !i2d_X509_bio(der_bio.get(), cert.get())) {
    return base::Status::Error("cannot encode the server certificate");
  }
  ServerCertificate out;
  out.cert_pem = BioText(cert_bio.get());
  out.cert_der = BioText(der_bio.get());
  out.key_pem = base::Secret(EcPrivateKeyPem(*parts));
  OPENSSL_cleanse(parts->scalar.data(), parts->scalar.size());
  return out;
}

std::string Base64NoPadding(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

base::Result<std::string> CertificateDer(std::string_view pem) {
  // Armor and base64 only, and the certificate's outer shape: decoding the
  // certificate itself would decode its public key through OpenSSL's decoder
  // machinery, which costs more than the rest of the start together. The TLS
  // layer decodes it in full when the server starts.
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (!in || !PEM_bytes_read_bio(&data, &len, &name, PEM_STRING_X509, in.get(), nullptr, nullptr)) {
    return base::Status::Error("not a PEM certificate");
  }
  std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(len));
  OPENSSL_free(data);
  OPENSSL_free(name);
  if (!LooksLikeCertificate(der)) return base::Status::Error("not a PEM certificate");
  return der;
}

}  // namespace tf
