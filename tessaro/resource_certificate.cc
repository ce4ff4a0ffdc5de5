// tessaro_custom_certificate: the custom TLS certificate of one site, named
// by `site_id` alone. The resource ID is the constant "12345". New material
// is uploaded in place (an upload replaces the site's certificate), so the
// site is never without one; only a new `site_id` replaces the resource (a
// taint or -replace replaces it on the same site: see the delete). The state
// keeps the certificate as configured, the SHA-256 digests of `private_key`
// and `passphrase`, and nothing of their write-only forms.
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
  if (SiteGone(list.record)) return DropGoneSite(d, site_id, list.status);
  if (!list.ok()) {
    base::Logf("[ERROR] Could not read custom certificate from Tessaro site for site_id: %s, %s\n",
               site_id, list.status.message());
    return list.status;
  }
  d.SetId(kCertificateID);
  return {};
}

// What an upload sends. The key and the passphrase come from their
// write-only form when that is set (the two forms exclude each other).
struct Material {
  base::Secret certificate, private_key, passphrase;
};

base::Secret OneOf(const tf::ResourceData& d, const char* write_only, const char* stored) {
  std::string text = std::get<std::string>(d.GetWriteOnly(write_only));
  return base::Secret(text.empty() ? d.GetString(stored) : std::move(text));
}

Material MaterialOf(const tf::ResourceData& d) {
  return {base::Secret(d.GetString("certificate")), OneOf(d, "private_key_wo", "private_key"),
          OneOf(d, "passphrase_wo", "passphrase")};
}

base::Status resourceCertificateCreate(tf::ResourceData& d, const tf::Meta& meta) {
  Material m = MaterialOf(d);
  base::Result<CertificateAddResponse> added = ClientOf(meta).AddCertificate(
      d.GetString("site_id"), m.certificate, m.private_key, m.passphrase);
  if (!added.ok()) return added.status();
  d.SetId(kCertificateID);
  return resourceCertificateRead(d, meta);
}

// New material, or a new `private_key_wo_version`, for the same site: the
// upload replaces the site's certificate, so the site is never without one.
// Nothing is read back.
base::Status resourceCertificateUpdate(tf::ResourceData& d, const tf::Meta& meta) {
  Material m = MaterialOf(d);
  base::Result<CertificateEditResponse> edited = ClientOf(meta).EditCertificate(
      d.GetString("site_id"), m.certificate, m.private_key, m.passphrase);
  if (!edited.ok()) return edited.status();
  d.SetId(kCertificateID);
  return {};
}

// The service names a certificate by its site alone, so the removal would
// take whatever the site holds. A replacement on the same site with
// create_before_destroy uploads the new certificate first and then deletes
// the deposed object: when a create of this process (one per apply walk) has
// uploaded to the site, the newer object holds the certificate, and the
// delete leaves it. An update in place does not count: it leaves no older
// object whose delete could follow. A site that is gone took its
// certificate along.
base::Status resourceCertificateDelete(tf::ResourceData& d, const tf::Meta& meta) {
  std::string site_id = d.GetString("site_id");
  const Client& client = ClientOf(meta);
  if (client.AddedCertificate(site_id)) {
    base::Logf(
        "[INFO] Not removing the custom certificate of Tessaro site_id %s: a newer certificate "
        "was uploaded to that site in this run and stays\n",
        site_id);
    d.SetId("");
    return {};
  }
  Answer<CertificateDeleteResponse> del = client.DeleteCertificate(site_id);
  if (SiteGoneByCode(del.record)) return DropGoneSite(d, site_id, del.status);
  if (!del.ok()) return del.status;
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
              // A certificate moves by replacement: removed from the old
              // site, uploaded to the new one.
              {.name = "site_id",
               .type = tf::ValueType::kString,
               .required = true,
               .force_new = true,
               .description = "Numeric identifier of the site to operate on."},
              {.name = "certificate",
               .type = tf::ValueType::kString,
               .required = true,
               .description = "The certificate file in base64 format."},
              {.name = "private_key",
               .type = tf::ValueType::kString,
               .optional = true,
               .sensitive = true,
               .description = "The private key of the certificate in base64 format. Optional in "
                              "case of PFX certificate file format. This will be encoded in "
                              "sha256 in terraform state. With Terraform 1.11 or later, use "
                              "`private_key_wo` instead, which leaves no trace in the state.",
               .state_func = Sha256Hex},
              {.name = "passphrase",
               .type = tf::ValueType::kString,
               .optional = true,
               .sensitive = true,
               .description = "The passphrase used to protect your SSL certificate. This will be "
                              "encoded in sha256 in terraform state. With Terraform 1.11 or "
                              "later, use `passphrase_wo` instead, which leaves no trace in the "
                              "state.",
               .state_func = Sha256Hex},
              {.name = "private_key_wo",
               .type = tf::ValueType::kString,
               .optional = true,
               .sensitive = true,
               .write_only = true,
               .description = "The private key of the certificate, write-only (Terraform 1.11 "
                              "or later): uploaded like `private_key`, but kept neither in the "
                              "plan nor in the state, not even as a digest. Conflicts with "
                              "`private_key`. Terraform cannot see a change of it: change "
                              "`private_key_wo_version` to upload a new key.",
               .conflicts_with = {"private_key"}},
              {.name = "passphrase_wo",
               .type = tf::ValueType::kString,
               .optional = true,
               .sensitive = true,
               .write_only = true,
               .description = "The passphrase used to protect your SSL certificate, write-only "
                              "(Terraform 1.11 or later): uploaded like `passphrase`, but kept "
                              "neither in the plan nor in the state. Conflicts with "
                              "`passphrase`. Terraform cannot see a change of it: change "
                              "`private_key_wo_version` to upload a new passphrase.",
               .conflicts_with = {"passphrase"}},
              {.name = "private_key_wo_version",
               .type = tf::ValueType::kInt,
               .optional = true,
               .description = "Any number, kept in the state. Changing it uploads the "
                              "certificate again with the current `private_key_wo` and "
                              "`passphrase_wo` (an update in place): the way to rotate a "
                              "write-only key or passphrase."},
          },
      .create = resourceCertificateCreate,
      .read = resourceCertificateRead,
      .update = resourceCertificateUpdate,
      .del = resourceCertificateDelete,
      .importer = tf::Importer{.state = resourceCertificateImport},
      .identity = tf::Identity{.attributes = {SiteIdentity()}},
  };
}

}  // namespace tessaro
