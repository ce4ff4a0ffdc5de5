// Custom certificates: "sites/customCertificate/upload" and
// "sites/customCertificate/remove". The site keeps what the last upload
// sent: the decoded certificate and private key and the passphrase (null
// when not sent), and counts the uploads since the last removal, so that a
// test can tell which material the site holds; its status shows the
// certificate under "ssl" as "custom_certificate" while there is one.
// Material that is not standard Base64 is refused with res 1, and so is a
// removal when the site has no custom certificate.
#include <string>

#include "emulator.h"

namespace emu {

namespace {

constexpr int64_t kInvalid = 1;

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 with padding; false when the text is not that.
bool DecodeBase64(const std::string& in, std::string* out) {
  if (in.size() % 4 != 0) return false;
  out->clear();
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      bool last_group = i + 4 == in.size();
      if (c == '=' && last_group && k >= 2 && (k == 3 || in[i + 3] == '=')) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0 || (v[k] = Sextet(c)) < 0) return false;
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out->push_back(static_cast<char>(n >> 16));
    if (pad < 2) out->push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out->push_back(static_cast<char>(n & 0xff));
  }
  return true;
}

Json Upload(Emulator& e, const Form& form) {
  Json answer;
  Site* site = e.FindSite(form, &answer);
  if (!site) return answer;
  std::string certificate, key;
  auto cert_field = form.find("certificate");
  if (cert_field == form.end() || cert_field->second.empty() ||
      !DecodeBase64(cert_field->second, &certificate)) {
    return Emulator::Error(kInvalid, "Invalid certificate");
  }
  auto key_field = form.find("private_key");
  if (key_field != form.end() && !DecodeBase64(key_field->second, &key)) {
    return Emulator::Error(kInvalid, "Invalid private key");
  }
  auto pass_field = form.find("passphrase");
  int64_t uploads = site->certificate.is_null() ? 0 : site->certificate.value("uploads", 0);
  site->certificate = {{"certificate", certificate},
                       {"private_key", key_field != form.end() ? Json(key) : Json()},
                       {"passphrase", pass_field != form.end() ? Json(pass_field->second) : Json()},
                       {"uploads", uploads + 1}};
  site->status["ssl"]["custom_certificate"] = {
      {"active", true},           {"expirationDate", 1900000000000},
      {"revocationError", false}, {"validityError", false},
      {"chain", false},           {"hostnameMismatchError", false}};
  return Emulator::Ok();
}

Json Remove(Emulator& e, const Form& form) {
  Json answer;
  Site* site = e.FindSite(form, &answer);
  if (!site) return answer;
  if (site->certificate.is_null()) return Emulator::Error(kInvalid, "No custom certificate");
  site->certificate = Json();
  if (site->status.contains("ssl")) site->status["ssl"].erase("custom_certificate");
  return Emulator::Ok();
}

}  // namespace

void RegisterCertificates(Emulator& e) {
  e.OnV1("sites/customCertificate/upload", Upload);
  e.OnV1("sites/customCertificate/remove", Remove);
}

}  // namespace emu
