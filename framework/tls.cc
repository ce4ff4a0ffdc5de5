#include "framework/tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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

base::Status FillCertificate(X509* cert, EVP_PKEY* key) {
  if (!X509_set_version(cert, 2)) return base::Status::Error("cannot set certificate version");
  if (auto s = SetSerial(cert); !s.ok()) return s;
  if (!X509_gmtime_adj(X509_getm_notBefore(cert), -kBackdateSeconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert), kValiditySeconds)) {
    return base::Status::Error("cannot set certificate validity");
  }
  X509_NAME* name = X509_get_subject_name(cert);
  if (!X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) ||
      !X509_set_issuer_name(cert, name) || !X509_set_pubkey(cert, key)) {
    return base::Status::Error("cannot set certificate name or key");
  }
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

}  // namespace

base::Result<ServerCertificate> GenerateServerCertificate() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  X509Ptr cert(X509_new());
  if (!key || !cert) return base::Status::Error("cannot generate the server key");
  if (auto s = FillCertificate(cert.get(), key.get()); !s.ok()) return s;

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  BioPtr der_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || !der_bio || !PEM_write_bio_X509(cert_bio.get(), cert.get()) ||
      !PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
      !i2d_X509_bio(der_bio.get(), cert.get())) {
    return base::Status::Error("cannot encode the server certificate");
  }
  ServerCertificate out;
  out.cert_pem = BioText(cert_bio.get());
  out.cert_der = BioText(der_bio.get());
  out.key_pem = base::Secret(BioText(key_bio.get()));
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
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return base::Status::Error("not a PEM certificate");
  unsigned char* der = nullptr;
  int n = i2d_X509(cert.get(), &der);
  if (n <= 0) return base::Status::Error("cannot encode the certificate");
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

}  // namespace tf
