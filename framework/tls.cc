#include "framework/tls.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "framework/ossl_ptr.h"

namespace tf {
namespace {

using BioPtr = OsslPtr<BIO, BIO_free>;
using PkeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = OsslPtr<X509, X509_free>;
using ExtensionPtr = OsslPtr<X509_EXTENSION, X509_EXTENSION_free>;
using BignumPtr = OsslPtr<BIGNUM, BN_free>;

constexpr long kBackdateSeconds = 30;
constexpr long kValiditySeconds = 262980L * 3600;  // about thirty years
constexpr int kSerialBits = 127;                   // positive in 16 bytes

// The extensions, in this order: CA (critical), key usage digitalSignature
// and keyCertSign (critical), extended key usage serverAuth and clientAuth,
// DNS:localhost, and the subject key identifier (SHA-1 of the public key).
constexpr struct {
  int nid;
  const char* value;
} kExtensions[] = {
    {NID_basic_constraints, "critical,CA:TRUE"},
    {NID_key_usage, "critical,digitalSignature,keyCertSign"},
    {NID_ext_key_usage, "serverAuth,clientAuth"},
    {NID_subject_alt_name, "DNS:localhost"},
    {NID_subject_key_identifier, "hash"},
};

// Version 3, a random positive serial of 16 bytes, CN=localhost as issuer
// and subject, valid from kBackdateSeconds ago for kValiditySeconds (UTCTime
// up to 2049, GeneralizedTime from 2050 on), the extensions above, signed
// with ECDSA and SHA-256 by its own key.
bool BuildCertificate(X509* x, EVP_PKEY* key) {
  BignumPtr serial(BN_new());
  // The top bit set: the serial always takes its full 16 bytes.
  if (!serial || !BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x))) {
    return false;
  }
  X509_NAME* name = X509_get_subject_name(x);
  if (!X509_set_version(x, X509_VERSION_3) ||
      !X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) ||
      !X509_set_issuer_name(x, name) ||
      !X509_gmtime_adj(X509_getm_notBefore(x), -kBackdateSeconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(x), kValiditySeconds) || !X509_set_pubkey(x, key)) {
    return false;
  }
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (const auto& e : kExtensions) {
    ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, e.nid, e.value));
    if (!ext || !X509_add_ext(x, ext.get(), -1)) return false;
  }
  return X509_sign(x, key, EVP_sha256()) > 0;
}

// What `write` wrote into a memory BIO of `method`; empty when it failed.
template <class Write>
std::string WrittenText(const BIO_METHOD* method, Write&& write) {
  BioPtr out(BIO_new(method));
  if (!out || !write(out.get())) return "";
  char* data = nullptr;
  long n = BIO_get_mem_data(out.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : "";
}

std::string Pem(X509* x) {
  return WrittenText(BIO_s_mem(), [x](BIO* out) { return PEM_write_bio_X509(out, x); });
}

// SEC 1 ECPrivateKey as PEM ("EC PRIVATE KEY"); the memory BIO is wiped.
std::string EcPrivateKeyPem(EVP_PKEY* key) {
  return WrittenText(BIO_s_secmem(), [key](BIO* out) {
    return PEM_write_bio_PrivateKey_traditional(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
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
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return base::Status::Error("cannot generate the server key");
  X509Ptr x(X509_new());
  if (!x || !BuildCertificate(x.get(), key.get())) {
    return base::Status::Error("cannot make the server certificate");
  }
  ServerCertificate out;
  unsigned char* der = nullptr;
  int n = i2d_X509(x.get(), &der);
  if (n <= 0) return base::Status::Error("cannot encode the server certificate");
  out.cert_der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  out.cert_pem = Pem(x.get());
  out.key_pem = base::Secret(EcPrivateKeyPem(key.get()));
  if (out.cert_pem.empty() || out.key_pem.Reveal().empty()) {
    return base::Status::Error("cannot encode the server certificate");
  }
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
