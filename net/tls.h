// TLS for the HTTP client: TLS 1.2 or later, the server's chain verified
// against the system's CA certificates and its name (or IP address) checked,
// SNI sent for host names.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"

namespace net {

// Where CA certificates are looked for when SSL_CERT_FILE and SSL_CERT_DIR
// name none: the first file that exists, then every directory that exists
// (as hashed directories, looked up on demand), and the system's store.
struct CaCandidates {
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  // Windows: the certificates of the system's "ROOT" store.
  bool system_store = false;
  // Linux: the places distributions keep them (ca_system_posix.cc);
  // Windows: the system's store (ca_system_windows.cc).
  static CaCandidates System();
};

// A client context holding the CA certificates found. SSL_CERT_FILE replaces
// the file list, SSL_CERT_DIR (directories separated by the platform's list
// separator, ':' or ';') the directory list; either replaces the system's
// store. When nothing is found the error names every place tried.
base::Result<std::shared_ptr<boost::asio::ssl::context>> MakeTlsContext(
    const CaCandidates& where, const std::function<const char*(const char*)>& getenv = nullptr);

// Sets SNI and the name (or address) the certificate must carry.
base::Status PrepareTlsSession(SSL* ssl, const std::string& host, bool host_is_ip);

// The reason a handshake failed: the verification result when the chain or
// the name was refused, else the library's text.
std::string TlsFailure(SSL* ssl, const std::string& library_text);

}  // namespace net
