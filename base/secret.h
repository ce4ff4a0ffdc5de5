// A secret text (API key, private key, passphrase). It has no stream
// operator and no implicit conversion, so it cannot reach a log line or an
// error text by accident; Reveal() is the one way to the bytes.
#pragma once

#include <string>
#include <utility>

namespace base {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}
  const std::string& Reveal() const { return value_; }
  bool empty() const { return value_.empty(); }

 private:
  std::string value_;
};

}  // namespace base
