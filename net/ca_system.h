// The platform's own CA certificates, beside the files and directories of
// tls.cc: ca_system_posix.cc (Linux keeps them in files only) and
// ca_system_windows.cc (the "ROOT" store, through CryptoAPI).
#pragma once

#include <openssl/x509.h>

namespace net {

// How the system's store is named in an error.
extern const char kSystemStoreName[];
// Separates the directories of SSL_CERT_DIR.
extern const char kPathListSeparator[];

// Adds the certificates of the system's store to `store`; the number added.
int AddSystemStore(X509_STORE* store);

}  // namespace net
