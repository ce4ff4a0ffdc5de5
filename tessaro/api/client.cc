/*
 * Constructs clients, taking the config by value and moving it into the member, so a caller that
 * passes an lvalue, as Config::Client does with *this, keeps its own.
 */
#include "tessaro/api/client.h"

#include <utility>

namespace tessaro {

Client::Client(Config config) : config_(std::move(config)), http_(std::make_unique<net::HttpClient>()) {}

std::shared_ptr<Client> NewClient(Config config) {
  return std::make_shared<Client>(std::move(config));
}

}  // namespace tessaro
