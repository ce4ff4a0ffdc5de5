// The provider's configuration and the check that turns it into a Client.
#pragma once

#include <memory>
#include <string>

#include "base/secret.h"
#include "base/status.h"

namespace tessaro {

class Client;

// Filled once by configure, read-only afterwards.
struct Config {
  base::Secret APIID;
  base::Secret APIKey;
  std::string BaseURL;          // version 1, no trailing "/"
  std::string VornRuleBaseURL;  // version 2, no trailing "/"

  // Checks the four values, builds the client and verifies the credentials
  // against the account endpoint.
  base::Result<std::shared_ptr<tessaro::Client>> Client() const;
};

// The compiled-in base URLs.
const std::string& DefaultBaseURL();
const std::string& DefaultVornRuleBaseURL();

}  // namespace tessaro
