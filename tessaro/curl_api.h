// libcurl, loaded when first needed rather than when the plug-in starts:
// libcurl and the thirty-odd libraries it brings cost the dynamic loader
// several milliseconds, and many plug-in processes (schema, validation) never
// send a request. The header gives curl's types and constants; its functions
// are reached only through the table below, so no symbol of libcurl is linked.
#pragma once

#include <curl/curl.h>

#include "base/status.h"

namespace tessaro {

// The libcurl functions the provider calls, each named as in curl without its
// "curl_" prefix.
struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_version_info) version_info;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;  // variadic: pass long, curl_off_t or a pointer
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_strerror) url_strerror;
};

// Call at the start of the process, before any thread: GnuTLS (which libcurl's
// librtmp and libldap link, though the provider uses neither) initialises
// itself from its constructor when libcurl is loaded, loading PKCS#11 modules
// among others. This asks it not to (GNUTLS_NO_IMPLICIT_INIT); a value the
// user set stays.
void PrepareCurlLoading();

// Loads libcurl.so.4 and initialises curl, once per process; safe from any
// thread. Every call returns the same table, which stays valid until the
// process ends, or the same error ("cannot load libcurl.so.4: ...").
const base::Result<CurlApi>& Curl();

// Loads the library at `path` and resolves the table; no initialisation.
// Curl() uses it once; tests use it for the failure texts. A library that
// resolves is never unloaded.
base::Result<CurlApi> LoadCurl(const char* path);

}  // namespace tessaro
