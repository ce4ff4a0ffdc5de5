// Answer records of the custom certificate operations. Only `res` is read;
// the list record holds nothing else, although its endpoint answers with the
// whole site status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tessaro/api/record.h"

namespace tessaro {

struct CertificateAddResponse {
  int64_t Res = 0;
  std::string ResMessage;
};

struct CertificateEditResponse {
  int64_t Res = 0;
  std::string ResMessage;
};

struct CertificateListResponse {
  int64_t Res = 0;
};

struct CertificateDeleteResponse {
  Dynamic Res;
  std::string ResMessage;
};

TESSARO_RECORD(CertificateAddResponse, Field("res", &CertificateAddResponse::Res),
               Field("res_message", &CertificateAddResponse::ResMessage));
TESSARO_RECORD(CertificateEditResponse, Field("res", &CertificateEditResponse::Res),
               Field("res_message", &CertificateEditResponse::ResMessage));
TESSARO_RECORD(CertificateListResponse, Field("res", &CertificateListResponse::Res));
TESSARO_RECORD(CertificateDeleteResponse, Field("res", &CertificateDeleteResponse::Res),
               Field("res_message", &CertificateDeleteResponse::ResMessage));

// Standard Base64 with padding and no line breaks.
std::string Base64(std::string_view bytes);

}  // namespace tessaro
