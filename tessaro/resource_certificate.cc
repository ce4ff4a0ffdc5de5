// tessaro_custom_certificate: the custom TLS certificate of one site, named
// by `site_id` alone. The resource ID is the constant "12345". The state
// keeps the certificate as configured but only the SHA-256 digests of the
// private key and the passphrase; create and update get the configured texts.
#include <openssl/evp.h>

#include "base/format.h"
#include "base/log.h"
#include "base/secret.h"
#include "tessaro/api/certificate.h"
#include "tessaro/api/client.h"
#include "tessaro/provider.h"
#include "tessaro/resource_common.h"

namespace tessaro {

namespace {

const char kCertificateID[] = "12345";

// 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr) != 1) {
    // Never keep the text itself; an empty state value shows up as a diff.
    return "";
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

base::Status resourceCertificateRead(tf::ResourceData& d, const tf::Meta& meta) {
  std::string site_id = d.GetString("site_id");
  Answer<CertificateListResponse> list = ClientOf(meta).ListCertificates(site_id);
  if (list.record && list.record->Res == kSiteGoneCode) {
    return DropGoneSite(d, site_id, list.status);
  }
  if (!list.ok()) {
    base::Logf("[ERROR] Could not read custom certificate from Tessaro site for site_id: %s, %s\n",
               site_id, list.status.message());
    return list.status;
  }
  d.SetId(kCertificateID);
  return {};
}

base::Status resourceCertificateCreate(tf::ResourceData& d, const tf::Meta& meta) {
  base::Result<CertificateAddResponse> added = ClientOf(meta).AddCertificate(
      d.GetString("site_id"), base::Secret(d.GetString("certificate")),
      base::Secret(d.GetString("private_key")), base::Secret(d.GetString("passphrase")));
  if (!added.ok()) return added.status();
  d.SetId(kCertificateID);
  return resourceCertificateRead(d, meta);
}

// Only a change of `site_id` reaches here (everything else forces
// replacement): the certificate is uploaded to the new site, the old site
// keeps its own, and nothing is read back.
base::Status resourceCertificateUpdate(tf::ResourceData& d, const tf::Meta& meta) {
  base::Result<CertificateEditResponse> edited = ClientOf(meta).EditCertificate(
      d.GetString("site_id"), base::Secret(d.GetString("certificate")),
      base::Secret(d.GetString("private_key")), base::Secret(d.GetString("passphrase")));
  if (!edited.ok()) return edited.status();
  d.SetId(kCertificateID);
  return {};
}

base::Status resourceCertificateDelete(tf::ResourceData& d, const tf::Meta& meta) {
  base::Status st = ClientOf(meta).DeleteCertificate(d.GetString("site_id"));
  if (!st.ok()) return st;
  d.SetId("");
  return {};
}

// The import ID is the site ID; the read that follows checks the site.
base::Result<std::vector<tf::ResourceData>> resourceCertificateImport(tf::ResourceData& d,
                                                                      const tf::Meta&) {
  d.Set("site_id", d.Id());
  d.SetId(kCertificateID);
  return std::vector<tf::ResourceData>{d};
}

}  // namespace

tf::Resource resourceCertificate() {
  return tf::Resource{
      .attributes =
          {
              {.name = "site_id",
               .type = tf::ValueType::kString,
               .required = true,
               .description = "Numeric identifier of the site to operate on."},
              {.name = "certificate",
               .type = tf::ValueType::kString,
               .required = true,
               .force_new = true,
               .description = "The certificate file in base64 format."},
              {.name = "private_key",
               .type = tf::ValueType::kString,
               .optional = true,
               .force_new = true,
               .sensitive = true,
               .description = "The private key of the certificate in base64 format. Optional in "
                              "case of PFX certificate file format. This will be encoded in "
                              "sha256 in terraform state.",
               .state_func = Sha256Hex},
              {.name = "passphrase",
               .type = tf::ValueType::kString,
               .optional = true,
               .force_new = true,
               .sensitive = true,
               .description = "The passphrase used to protect your SSL certificate. This will be "
                              "encoded in sha256 in terraform state.",
               .state_func = Sha256Hex},
          },
      .create = resourceCertificateCreate,
      .read = resourceCertificateRead,
      .update = resourceCertificateUpdate,
      .del = resourceCertificateDelete,
      .importer = tf::Importer{.state = resourceCertificateImport},
  };
}

}  // namespace tessaro
