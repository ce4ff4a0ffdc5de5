/*
 * Turns a filled Config into a usable client: blank values fail first, without a request, then one
 * account call checks the credentials before the client is handed out.
 */
#include "tessaro/api/config.h"

#include "base/format.h"
#include "base/log.h"
#include "tessaro/api/account.h"
#include "tessaro/api/client.h"

namespace tessaro {

base::Result<std::shared_ptr<tessaro::Client>> Config::Client() const {
  base::Logf("[INFO] Checking API credentials for client instantiation");
  // The trimming serves only the tests: the values are used as they are.
  const struct {
    const std::string& value;
    const char* error;
  } kRequired[] = {
      {APIID.Reveal(), "API Identifier (api_id) must be provided"},
      {APIKey.Reveal(), "API Key (api_key) must be provided"},
      {BaseURL, "Base URL must be provided"},
      {VornRuleBaseURL, "Vorn Rule Base URL must be provided"},
  };
  // The array order decides which error is reported when several values are blank.
  for (const auto& r : kRequired) {
    if (base::TrimSpace(r.value).empty()) return base::Status::Error(r.error);
  }
  std::shared_ptr<tessaro::Client> client = NewClient(*this);
  // On failure the new client is dropped and the caller gets just the error.
  base::Result<AccountResponse> account = client->Verify();
  if (!account.ok()) return account.status();
  return client;
}

}  // namespace tessaro
