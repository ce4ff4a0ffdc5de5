// The certificate material of automatic mutual TLS: the plug-in's ephemeral
// server certificate and the comparison of a peer's certificate with the one
// Terraform announced.
#pragma once

#include <string>
#include <string_view>

#include "base/secret.h"
#include "base/status.h"

namespace tf {

struct ServerCertificate {
  std::string cert_pem;
  std::string cert_der;
  base::Secret key_pem;  // PEM of the private key ("EC PRIVATE KEY")
};

// A fresh EC P-256 key and a self-signed certificate for `localhost`
// (SAN DNS:localhost, CA, serverAuth and clientAuth), valid from 30 seconds
// ago for about thirty years. Lives only as long as the process.
base::Result<ServerCertificate> GenerateServerCertificate();

// Standard base64 alphabet without '=' padding, as the handshake line wants.
std::string Base64NoPadding(std::string_view bytes);

// The DER bytes of the first certificate in a PEM text.
base::Result<std::string> CertificateDer(std::string_view pem);

}  // namespace tf
