#include <windows.h>
#include <wincrypt.h>

#include "net/ca_system.h"
#include "net/tls.h"

namespace net {

const char kSystemStoreName[] = "the system's ROOT certificate store";
const char kPathListSeparator[] = ";";

CaCandidates CaCandidates::System() { return {{}, {}, true}; }

// The store of the current user, which shows the machine's roots too; a
// certificate OpenSSL cannot parse is left out, a duplicate is no error.
int AddSystemStore(X509_STORE* store) {
  HCERTSTORE sys = CertOpenSystemStoreW(0, L"ROOT");
  if (sys == nullptr) return 0;
  int added = 0;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(sys, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(sys, c)) {
    const unsigned char* der = c->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded));
    if (x == nullptr) continue;
    if (X509_STORE_add_cert(store, x) == 1) ++added;
    X509_free(x);
  }
  CertCloseStore(sys, 0);
  return added;
}

}  // namespace net
