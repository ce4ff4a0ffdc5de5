#include "framework/tls.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace tf {
namespace {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

std::unique_ptr<X509, X509Free> ParseDer(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// What the Go client checks of the server certificate, and what it needs to
// be usable as the server's TLS identity.
TEST(ServerCertificateTest, IsASelfSignedLocalhostCertificateForTheKey) {
  auto cert = GenerateServerCertificate();
  ASSERT_TRUE(cert.ok()) << cert.error();
  auto x509 = ParseDer(cert->cert_der);
  ASSERT_TRUE(x509);

  // Go ignores the common name: the name must be in the SAN.
  EXPECT_EQ(
      X509_check_host(x509.get(), "localhost", 0, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr), 1);
  uint32_t eku = X509_get_extended_key_usage(x509.get());
  EXPECT_TRUE(eku & XKU_SSL_SERVER);
  EXPECT_TRUE(eku & XKU_SSL_CLIENT);
  EXPECT_EQ(X509_check_ca(x509.get()), 1);

  time_t now = std::time(nullptr);
  time_t in_20_years = now + 20L * 365 * 24 * 3600;
  EXPECT_LT(X509_cmp_time(X509_get0_notBefore(x509.get()), &now), 0);
  EXPECT_GT(X509_cmp_time(X509_get0_notAfter(x509.get()), &in_20_years), 0);

  EVP_PKEY* pub = X509_get0_pubkey(x509.get());
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(X509_verify(x509.get(), pub), 1) << "not self-signed";
  EXPECT_EQ(EVP_PKEY_get_bits(pub), 256);

  BIO* bio = BIO_new_mem_buf(cert->key_pem.Reveal().data(),
                             static_cast<int>(cert->key_pem.Reveal().size()));
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ASSERT_TRUE(key);
  EXPECT_EQ(X509_check_private_key(x509.get(), key.get()), 1);

  auto der = CertificateDer(cert->cert_pem);
  ASSERT_TRUE(der.ok());
  EXPECT_EQ(*der, cert->cert_der) << "PEM and DER describe different certificates";
}

std::string Bytes(const unsigned char* p, int n) {
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// The exact subject, extensions and key identifier the plug-in has always
// written: Terraform's client and earlier plug-ins see the same certificate.
TEST(ServerCertificateTest, CarriesTheFixedNameExtensionsAndKeyId) {
  auto cert = GenerateServerCertificate();
  ASSERT_TRUE(cert.ok()) << cert.error();
  auto x509 = ParseDer(cert->cert_der);
  ASSERT_TRUE(x509);
  EXPECT_EQ(X509_get_version(x509.get()), X509_VERSION_3);
  EXPECT_EQ(X509_get_signature_nid(x509.get()), NID_ecdsa_with_SHA256);

  // SEQUENCE { SET { SEQUENCE { OID commonName, UTF8String "localhost" } } }
  const std::string name("\x30\x14\x31\x12\x30\x10\x06\x03\x55\x04\x03\x0c\x09localhost", 22);
  for (const X509_NAME* n : {X509_get_subject_name(x509.get()), X509_get_issuer_name(x509.get())}) {
    unsigned char* der = nullptr;
    int len = i2d_X509_NAME(n, &der);
    EXPECT_EQ(Bytes(der, len), name);
    OPENSSL_free(der);
  }
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x509.get());
  ASSERT_EQ(ASN1_STRING_length(serial), 16);
  EXPECT_EQ(ASN1_STRING_get0_data(serial)[0] & 0xc0, 0x40) << "positive, full length";

  unsigned char key_id[20];
  unsigned int key_id_len = 0;
  ASSERT_EQ(X509_pubkey_digest(x509.get(), EVP_sha1(), key_id, &key_id_len), 1);
  struct {
    int nid;
    bool critical;
    std::string value;  // DER of the extension's value
  } const want[] = {
      {NID_basic_constraints, true, std::string("\x30\x03\x01\x01\xff", 5)},
      {NID_key_usage, true, std::string("\x03\x02\x02\x84", 4)},
      {NID_ext_key_usage, false,
       std::string("\x30\x14\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x01"
                   "\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x02",
                   22)},
      {NID_subject_alt_name, false, std::string("\x30\x0b\x82\x09localhost", 13)},
      {NID_subject_key_identifier, false,
       std::string("\x04\x14", 2) + Bytes(key_id, static_cast<int>(key_id_len))},
  };
  ASSERT_EQ(X509_get_ext_count(x509.get()), 5);
  for (int i = 0; i < 5; ++i) {
    X509_EXTENSION* ext = X509_get_ext(x509.get(), i);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), want[i].nid) << i;
    EXPECT_EQ(X509_EXTENSION_get_critical(ext) == 1, want[i].critical) << i;
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
    EXPECT_EQ(Bytes(ASN1_STRING_get0_data(value), ASN1_STRING_length(value)), want[i].value) << i;
  }
  EXPECT_NE(cert->key_pem.Reveal().find("-----BEGIN EC PRIVATE KEY-----"), std::string::npos);
}

TEST(ServerCertificateTest, EveryStartGetsItsOwnKey) {
  auto a = GenerateServerCertificate();
  auto b = GenerateServerCertificate();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->cert_der, b->cert_der);
  EXPECT_NE(a->key_pem.Reveal(), b->key_pem.Reveal());
}

TEST(Base64NoPaddingTest, StandardAlphabetWithoutPadding) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},  // not the URL-safe '-' '_'
      {std::string("\0\0", 2), "AAA"},
  };
  for (const Case& c : cases) EXPECT_EQ(Base64NoPadding(c.in), c.want) << c.in;
}

TEST(Base64NoPaddingTest, AgreesWithOpenSslOnCertificates) {
  auto cert = GenerateServerCertificate();
  ASSERT_TRUE(cert.ok());
  const std::string& der = cert->cert_der;
  std::string padded(4 * ((der.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(padded.data()),
                          reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<int>(der.size()));
  padded.resize(static_cast<size_t>(n));
  while (!padded.empty() && padded.back() == '=') padded.pop_back();
  EXPECT_EQ(Base64NoPadding(der), padded);
}

std::string PemOf(const char* label, const std::string& der) {
  std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                          reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<int>(der.size()));
  b64.resize(static_cast<size_t>(n));
  return std::string("-----BEGIN ") + label + "-----\n" + b64 + "\n-----END " + label + "-----\n";
}

TEST(CertificateDerTest, RefusesTextWithoutCertificate) {
  auto cert = GenerateServerCertificate();
  ASSERT_TRUE(cert.ok());
  const std::string& der = cert->cert_der;
  const std::string cases[] = {
      "",
      "hello",
      "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
      PemOf("CERTIFICATE", std::string("\x30\x03\x02\x01\x05", 5)),  // SEQUENCE { INTEGER }
      PemOf("CERTIFICATE", der + std::string("\x00", 1)),            // trailing byte
      PemOf("CERTIFICATE", der.substr(0, der.size() - 1)),           // cut short
      PemOf("PRIVATE KEY", der),                                     // wrong label
      cert->key_pem.Reveal(),
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(CertificateDer(text).ok()) << text;
  }
  // Text around the block, as a file of several PEM blocks has it.
  auto got = CertificateDer("issued to Terraform\n" + cert->cert_pem + "trailer\n");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, der);
}

}  // namespace
}  // namespace tf
