/*
 * Fetches the account that belongs to the client's credentials through the shared version 1 call
 * pattern, which turns a nonzero `res` into an error.
 */
#include "tessaro/api/account.h"

#include "base/log.h"
#include "tessaro/api/client.h"

namespace tessaro {

base::Result<AccountResponse> Client::Verify() const {
  base::Logf("[INFO] Checking API credentials against Tessaro API");
  // Static, as the row never changes between calls.
  static const V1Operation kOp{"account", "[DEBUG] Tessaro acount JSON response: %s\n"};
  return RecordOrError(CallV1<AccountResponse>(
      *this, kOp,
      Texts("Error checking account: %s", "Error parsing account JSON response: %s",
            "Error from Tessaro service when checking account: %s"),
      {}));
}

}  // namespace tessaro
