// Helpers shared by the Runtime's source files. Framework-internal.
#pragma once

#include <exception>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "framework/resource_data.h"
#include "framework/runtime.h"

namespace tf::internal {

Diagnostic Error(std::string summary, std::vector<std::string> path = {});
// The error of an operation that Terraform's Stop ended or refused; `cause`
// (the callback's own error, if any) goes into the detail.
Diagnostic Stopped(const std::string& cause = "");
// Work that only reads: for its lifetime the calling thread's cancellable
// work observes `token` (the runtime's read token), so that a Stop ends it
// at once.
class ReadScope {
 public:
  explicit ReadScope(std::shared_ptr<base::CancelToken> token)
      : token_(token), scope_(std::move(token)) {}
  // The read's error: the stop error when the token was cancelled before the
  // callback returned, else Error(error).
  Diagnostic Failed(std::string error) const;

 private:
  std::shared_ptr<base::CancelToken> token_;
  base::CancelScope scope_;
};

// Null when both encodings are empty.
base::Result<Value> DecodeDynamic(const DynamicValue& dv, const Type& type);
// Always MessagePack: Terraform 0.13 reads nothing else.
DynamicValue EncodeDynamic(const Value& v, const Type& type);
// Decodes the named values of a request of `resource_type` into out[0],
// out[1], ...; at the first that does not decode, adds the error "invalid
// <name> of <resource_type>: <cause>" and returns false.
bool DecodeInputs(const std::string& resource_type, const Type& type,
                  std::initializer_list<std::pair<const char*, const DynamicValue*>> inputs,
                  Value* out, Diagnostics* diags);

// The attribute values of an object (all null for a null object); unknown
// values become null when `unknown_as_null`. Write-only attributes are
// always null: a handle built from these never holds their values.
std::map<std::string, Value> AttrMap(const Value& obj, const std::vector<Attribute>& attrs,
                                     bool unknown_as_null);
// The object with its write-only attributes null (a null object as it is).
Value WithoutWriteOnly(const Value& obj, const std::vector<Attribute>& attrs);
// The resource ID of a state object; "" when null or unknown.
std::string IdOf(const Value& obj);
// The state object a handle describes: every attribute (unknowns and
// write-only attributes as null) plus `id`.
Value StateOf(const ResourceData& d);
Value DefaultOf(const Attribute& a);

// Checks a configuration as the plugin SDK does: a required attribute that
// is null (and has no default) is an error "Missing required argument";
// the validation callbacks and the integer check run on the wholly known
// values. Nothing is checked in an unknown configuration.
void Validate(const std::vector<Attribute>& attrs, const Value& config, Diagnostics* diags);

// Runs f, turning an escaping exception into an error diagnostic, so that
// nothing throws across the RPC boundary. The exception's own text is left
// out: a decoder's message may quote the input, which can hold a secret.
template <class F>
void Guard(Diagnostics* diags, F&& f) {
  try {
    f();
  } catch (...) {
    diags->push_back(Error("internal error"));
  }
}

}  // namespace tf::internal
