/*
 * Builds the client's TLS context, then prepares single sessions and explains their failures.
 * MakeTlsContext gathers the sources of CA certificates and returns no context when there are
 * none. The context demands a verified chain but knows no host, so PrepareTlsSession has to run on
 * each session before its handshake; TlsFailure is for use after one has failed.
 */
#include "net/tls.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/format.h"
#include "net/ca_system.h"

namespace net {

namespace {

bool IsFile(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

base::Result<std::shared_ptr<boost::asio::ssl::context>> MakeTlsContext(
    const CaCandidates& where, const std::function<const char*(const char*)>& getenv_fn) {
  auto getenv = getenv_fn ? getenv_fn : [](const char* name) { return std::getenv(name); };
  CaCandidates tried = where;
  if (const char* f = getenv("SSL_CERT_FILE"); f != nullptr && *f != '\0') {
    tried.files = {f};
    tried.system_store = false;
  }
  // Leaves the file list alone: with only SSL_CERT_DIR set, the default files are still tried.
  if (const char* d = getenv("SSL_CERT_DIR"); d != nullptr && *d != '\0') {
    tried.dirs.clear();
    tried.system_store = false;
    for (std::string& dir : base::Split(d, kPathListSeparator)) {
      // Empty parts are dropped, so with ':' as separator a::b gives a and b.
      if (!dir.empty()) tried.dirs.push_back(std::move(dir));
    }
  }
  auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  bool found = false;
  for (const std::string& file : tried.files) {
    if (!IsFile(file)) continue;
    // A file that exists but cannot be loaded ends the search with an error instead of giving way
    // to the next candidate.
    if (SSL_CTX_load_verify_locations(native, file.c_str(), nullptr) != 1) {
      return base::Status::Error("cannot read CA certificates from " + file);
    }
    found = true;
    break;
  }
  for (const std::string& dir : tried.dirs) {
    if (!IsDir(dir)) continue;
    // Unlike a file, a directory that fails to load is passed over.
    if (SSL_CTX_load_verify_locations(native, nullptr, dir.c_str()) == 1) found = true;
  }
  if (tried.system_store && AddSystemStore(SSL_CTX_get_cert_store(native)) > 0) found = true;
  if (!found) {
    std::vector<std::string> places = tried.files;
    places.insert(places.end(), tried.dirs.begin(), tried.dirs.end());
    if (tried.system_store) places.push_back(kSystemStoreName);
    return base::Status::Error("no CA certificates found: tried " + Joined(places));
  }
  return ctx;
}

base::Status PrepareTlsSession(SSL* ssl, const std::string& host, bool host_is_ip) {
  int ok = 0;
  if (host_is_ip) {
    // An address is compared with the certificate's IP entries and sent without SNI, which carries
    // host names only.
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
  }
  return ok == 1 ? base::Status() : base::Status::Error("cannot set up TLS for the host");
}

std::string TlsFailure(SSL* ssl, const std::string& library_text) {
  // The result is also X509_V_OK when no certificate was received, as when the server hangs up
  // early; the library's text then gives the reason.
  long result = SSL_get_verify_result(ssl);
  if (result != X509_V_OK) {
    return std::string("tls: certificate not trusted: ") + X509_verify_cert_error_string(result);
  }
  return "tls: " + library_text;
}

}  // namespace net
