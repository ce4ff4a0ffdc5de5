#include "net/ca_system.h"
#include "net/tls.h"

namespace net {

const char kSystemStoreName[] = "";
const char kPathListSeparator[] = ":";

CaCandidates CaCandidates::System() {
  return {{"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
           "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/cacert.pem",
           "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/cert.pem"},
          {"/etc/ssl/certs", "/etc/pki/tls/certs"}};
}

// No store beside the files: System() never asks for one.
int AddSystemStore(X509_STORE*) { return 0; }

}  // namespace net
