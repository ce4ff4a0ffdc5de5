// Custom certificate operations on the version 1 API. The certificate, the
// private key and the passphrase go into the form only: the form is never
// logged, and every text below names the site ID and the service's answer
// alone.
#include "tessaro/api/certificate.h"

#include <openssl/evp.h>

#include <mutex>

#include "base/format.h"
#include "base/log.h"
#include "base/secret.h"
#include "tessaro/api/call.h"
#include "tessaro/api/client.h"

namespace tessaro {

namespace {

const V1Operation kUpload = {"sites/customCertificate/upload",
                             "[DEBUG] Tessaro add custom certificate JSON response: %s\n"};
const V1Operation kEditUpload = {"sites/customCertificate/upload",
                                 "[DEBUG] Tessaro edit custom certificate JSON response: %s\n"};
const V1Operation kStatus = {"sites/status",
                             "[DEBUG] Tessaro list certificate (site status) JSON response: %s\n"};

// The uploaded material: trimmed of Unicode white space, then Base64.
std::string Encode(const base::Secret& text) { return Base64(base::TrimSpace(text.Reveal())); }

// The fields of an upload: the certificate always, the private key and the
// passphrase only when given (the key is tested before trimming).
Form UploadFields(const std::string& site_id, const base::Secret& certificate,
                  const base::Secret& private_key, const base::Secret& passphrase) {
  Form form = {{"site_id", site_id}, {"certificate", Encode(certificate)}};
  if (!private_key.empty()) form.emplace_back("private_key", Encode(private_key));
  if (!passphrase.empty()) form.emplace_back("passphrase", passphrase.Reveal());
  return form;
}

std::string EscapePercent(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

base::Result<CertificateAddResponse> Client::AddCertificate(const std::string& site_id,
                                                            const base::Secret& certificate,
                                                            const base::Secret& private_key,
                                                            const base::Secret& passphrase) const {
  base::Logf("[INFO] Adding custom certificate for site_id: %s", site_id);
  ErrorTexts texts = Texts(
      "Error from Tessaro service when adding custom certificate for site_id %s: %s",
      "Error parsing add custom certificate JSON response for site_id %s: %s",
      "Error from Tessaro service when adding custom certificate for site_id %s: %s", site_id);
  texts.p_with_response = true;
  base::Result<CertificateAddResponse> added = RecordOrError(CallV1<CertificateAddResponse>(
      *this, kUpload, texts, UploadFields(site_id, certificate, private_key, passphrase)));
  if (added.ok()) {
    std::lock_guard<std::mutex> lock(added_mu_);
    added_certificates_.insert(site_id);
  }
  return added;
}

bool Client::AddedCertificate(const std::string& site_id) const {
  std::lock_guard<std::mutex> lock(added_mu_);
  return added_certificates_.count(site_id) > 0;
}

// The same pattern as add, except that the parse error ends with ")" after
// the decoder's text, which the shared texts cannot express.
base::Result<CertificateEditResponse> Client::EditCertificate(
    const std::string& site_id, const base::Secret& certificate, const base::Secret& private_key,
    const base::Secret& passphrase) const {
  base::Logf("[INFO] Editing custom certificate for Tessaro site_id: %s\n", site_id);
  ErrorTexts texts = Texts(
      "Error editing custom certificate for site_id: %s: %s",
      "Error parsing edit custom certificarte JSON response for site_id: %s: %s",
      "Error from Tessaro service when editing custom certificarte for site_id %s: %s", site_id);
  call_internal::Posted posted = call_internal::PostForm(
      *this, kEditUpload, texts, UploadFields(site_id, certificate, private_key, passphrase));
  if (!posted.error.ok()) return posted.error;
  base::Result<CertificateEditResponse> rec = DecodeRecord<CertificateEditResponse>(posted.answer);
  if (!rec.ok()) return base::Status::Error(texts.p + rec.error() + ")");
  if (rec->Res != 0) return base::Status::Error(texts.s + posted.answer);
  return rec;
}

Answer<CertificateListResponse> Client::ListCertificates(const std::string& site_id) const {
  base::Logf("[INFO] Getting Tessaro site custom certificates (site_id: %s)\n", site_id);
  ErrorTexts texts =
      Texts("Error getting custom certificates for site_id %s: %s",
            "Error parsing certificates list JSON response for site_id: %s %s",
            "Error from Tessaro service when getting custom certificates list for site_id %s: %s",
            site_id);
  texts.p_with_response = true;
  return CallV1<CertificateListResponse>(*this, kStatus, texts, {{"site_id", site_id}});
}

Answer<CertificateDeleteResponse> Client::DeleteCertificate(const std::string& site_id) const {
  base::Logf("[INFO] Deleting Tessaro custom certificate for site_id: %s\n", site_id);
  // The answer line names the site too, so this row's format is made per
  // call (a "%" in the site ID is escaped, the answer's "%s" kept).
  std::string debug = "[DEBUG] Tessaro delete custom certificate JSON response for site_id " +
                      EscapePercent(site_id) + ": %s\n";
  const V1Operation op = {"sites/customCertificate/remove", debug.c_str()};
  ErrorTexts texts = Texts(
      "Error deleting custom certificate for site_id: %s %s",
      "Error deleting custom certificate for site_id: %s %s",
      "Error from Tessaro service when deleting custom certificate for site_id %s %s", site_id);
  return CallV1<CertificateDeleteResponse>(*this, op, texts, {{"site_id", site_id}});
}

}  // namespace tessaro
