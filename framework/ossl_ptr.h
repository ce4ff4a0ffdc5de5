// unique_ptr for OpenSSL's objects, freed with their own free function:
// OsslPtr<X509, X509_free>.
#pragma once

#include <memory>

namespace tf {

template <auto Free>
struct OsslFree {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <class T, auto Free>
using OsslPtr = std::unique_ptr<T, OsslFree<Free>>;

}  // namespace tf
