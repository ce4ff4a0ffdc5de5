#include "framework/tls.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <ctime>
#include <memory>

#include "framework/ossl_ptr.h"
#include "framework/p256.h"

namespace tf {
namespace {

using BioPtr = OsslPtr<BIO, BIO_free>;

constexpr long kBackdateSeconds = 30;
constexpr long kValiditySeconds = 262980L * 3600;  // about thirty years
constexpr size_t kSerialBytes = 16;

// AlgorithmIdentifier ecdsa-with-SHA256 (no parameters).
constexpr unsigned char kEcdsaSha256[] = {0x30, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                          0xce, 0x3d, 0x04, 0x03, 0x02};

std::string Bytes(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A DER element: tag, definite length, contents.
std::string Der(unsigned char tag, const std::string& contents) {
  std::string out(1, static_cast<char>(tag));
  size_t n = contents.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string len;
    for (; n > 0; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xff));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  return out + contents;
}

std::string Pem(const char* label, const std::string& der) {
  std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                          reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<int>(der.size()));
  b64.resize(n > 0 ? static_cast<size_t>(n) : 0);
  std::string pem = std::string("-----BEGIN ") + label + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
  pem += std::string("-----END ") + label + "-----\n";
  OPENSSL_cleanse(b64.data(), b64.size());
  return pem;
}

// SEC 1 ECPrivateKey of a P-256 key, as PEM ("EC PRIVATE KEY"):
// SEQUENCE { INTEGER 1, OCTET STRING scalar, [0] { OID prime256v1 },
//            [1] { BIT STRING point } }.
std::string EcPrivateKeyPem(const P256Key& k) {
  static constexpr unsigned char kHead[] = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
  static constexpr unsigned char kMiddle[] = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce,
                                              0x3d, 0x03, 0x01, 0x07, 0xa1, 0x44, 0x03, 0x42, 0x00};
  std::string der = Bytes(kHead, sizeof kHead) + k.scalar.Reveal() +
                    Bytes(kMiddle, sizeof kMiddle) + k.point;
  std::string pem = Pem("EC PRIVATE KEY", der);
  OPENSSL_cleanse(der.data(), der.size());
  return pem;
}

// UTCTime up to 2049, GeneralizedTime from 2050 on.
base::Result<std::string> Time(time_t t) {
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr) return base::Status::Error("cannot set certificate validity");
  char buf[16];
  bool utc = tm.tm_year + 1900 < 2050;
  size_t n = strftime(buf, sizeof buf, utc ? "%y%m%d%H%M%SZ" : "%Y%m%d%H%M%SZ", &tm);
  if (n == 0) return base::Status::Error("cannot set certificate validity");
  return Der(utc ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME, std::string(buf, n));
}

std::string Extension(const unsigned char* oid_der, size_t oid_len, bool critical,
                      const std::string& value) {
  std::string ext = Bytes(oid_der, oid_len);
  if (critical) ext += std::string("\x01\x01\xff", 3);  // BOOLEAN TRUE
  return Der(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, ext + Der(V_ASN1_OCTET_STRING, value));
}

// The to-be-signed part, DER: version 3, a random serial, CN=localhost as
// issuer and subject, the key, and the extensions CA (critical), key usage
// digitalSignature and keyCertSign (critical), extended key usage serverAuth
// and clientAuth, DNS:localhost, and the subject key identifier.
base::Result<std::string> TbsCertificate(const P256Key& key) {
  static constexpr unsigned char kVersion3[] = {0xa0, 0x03, 0x02, 0x01, 0x02};
  // SEQUENCE { SET { SEQUENCE { OID commonName, UTF8String "localhost" } } }
  static constexpr unsigned char kName[] = {0x30, 0x14, 0x31, 0x12, 0x30, 0x10, 0x06, 0x03,
                                            0x55, 0x04, 0x03, 0x0c, 0x09, 'l',  'o',  'c',
                                            'a',  'l',  'h',  'o',  's',  't'};
  // SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING point }
  static constexpr unsigned char kKeyHead[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a,
                                               0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                                               0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03,
                                               0x01, 0x07, 0x03, 0x42, 0x00};
  static constexpr unsigned char kBasicConstraints[] = {0x06, 0x03, 0x55, 0x1d, 0x13};
  static constexpr unsigned char kKeyUsage[] = {0x06, 0x03, 0x55, 0x1d, 0x0f};
  static constexpr unsigned char kExtKeyUsage[] = {0x06, 0x03, 0x55, 0x1d, 0x25};
  static constexpr unsigned char kSubjectAltName[] = {0x06, 0x03, 0x55, 0x1d, 0x11};
  static constexpr unsigned char kSubjectKeyId[] = {0x06, 0x03, 0x55, 0x1d, 0x0e};
  static constexpr unsigned char kCaTrue[] = {0x30, 0x03, 0x01, 0x01, 0xff};
  static constexpr unsigned char kSignAndCertSign[] = {0x03, 0x02, 0x02, 0x84};
  static constexpr unsigned char kServerAndClientAuth[] = {
      0x30, 0x14, 0x06, 0x08, 0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03,
      0x01, 0x06, 0x08, 0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02};
  static constexpr unsigned char kDnsLocalhost[] = {0x30, 0x0b, 0x82, 0x09, 'l', 'o', 'c',
                                                    'a',  'l',  'h',  'o',  's', 't'};

  unsigned char serial[kSerialBytes];
  if (!RandomBytes(serial, sizeof serial)) {
    return base::Status::Error("cannot make a certificate serial number");
  }
  serial[0] = static_cast<unsigned char>((serial[0] & 0x7f) | 0x40);  // positive, full length
  time_t now = std::time(nullptr);
  auto not_before = Time(now - kBackdateSeconds);
  auto not_after = Time(now + kValiditySeconds);
  if (!not_before.ok()) return not_before.status();
  if (!not_after.ok()) return not_after.status();

  const std::string name = Bytes(kName, sizeof kName);
  std::string extensions =
      Extension(kBasicConstraints, sizeof kBasicConstraints, true,
                Bytes(kCaTrue, sizeof kCaTrue)) +
      Extension(kKeyUsage, sizeof kKeyUsage, true,
                Bytes(kSignAndCertSign, sizeof kSignAndCertSign)) +
      Extension(kExtKeyUsage, sizeof kExtKeyUsage, false,
                Bytes(kServerAndClientAuth, sizeof kServerAndClientAuth)) +
      Extension(kSubjectAltName, sizeof kSubjectAltName, false,
                Bytes(kDnsLocalhost, sizeof kDnsLocalhost)) +
      Extension(kSubjectKeyId, sizeof kSubjectKeyId, false,
                Der(V_ASN1_OCTET_STRING, KeyIdentifier(key)));
  constexpr unsigned char kExplicit3 = 0xa3;  // [3] EXPLICIT
  return Der(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED,
             Bytes(kVersion3, sizeof kVersion3) + Der(V_ASN1_INTEGER, Bytes(serial, sizeof serial)) +
                 Bytes(kEcdsaSha256, sizeof kEcdsaSha256) + name +
                 Der(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, *not_before + *not_after) + name +
                 Bytes(kKeyHead, sizeof kKeyHead) + key.point +
                 Der(kExplicit3, Der(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, extensions)));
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
  auto key = GenerateP256Key();
  if (!key.ok()) return base::Status::Error("cannot generate the server key: " + key.error());
  auto tbs = TbsCertificate(*key);
  if (!tbs.ok()) return tbs.status();
  auto sig = SignSha256(*key, *tbs);
  if (!sig.ok()) return base::Status::Error("cannot sign the certificate");
  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm,
  //                            signatureValue BIT STRING (no unused bits) }
  ServerCertificate out;
  out.cert_der = Der(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED,
                     *tbs + Bytes(kEcdsaSha256, sizeof kEcdsaSha256) +
                         Der(V_ASN1_BIT_STRING, std::string(1, '\0') + *sig));
  out.cert_pem = Pem("CERTIFICATE", out.cert_der);
  out.key_pem = base::Secret(EcPrivateKeyPem(*key));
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
