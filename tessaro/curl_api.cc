/*
 * Opens libcurl at run time and fills a table of its function pointers from a list of names and
 * offsets, then refuses a library that is too old. The process-wide accessor does this on its
 * first call, adds curl's global initialisation and keeps the outcome, success or failure, for
 * later calls. The environment setting must come before that first load, since library
 * constructors run inside dlopen.
 */
#include "tessaro/curl_api.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace tessaro {

namespace {

// Where each function of the table is stored, by its exported name.
struct Entry {
  const char* symbol;
  size_t offset;
};

// One member name yields both halves: easy_init becomes {"curl_easy_init", offsetof(CurlApi,
// easy_init)}, so a member must be spelled exactly as curl exports it.
#define TESSARO_CURL_ENTRY(member) \
  { "curl_" #member, offsetof(CurlApi, member) }
constexpr Entry kEntries[] = {
    TESSARO_CURL_ENTRY(global_init),
    TESSARO_CURL_ENTRY(version_info),
    TESSARO_CURL_ENTRY(easy_init),
    TESSARO_CURL_ENTRY(easy_cleanup),
    TESSARO_CURL_ENTRY(easy_reset),
    TESSARO_CURL_ENTRY(easy_setopt),
    TESSARO_CURL_ENTRY(easy_getinfo),
    TESSARO_CURL_ENTRY(easy_strerror),
    TESSARO_CURL_ENTRY(multi_init),
    TESSARO_CURL_ENTRY(multi_cleanup),
    TESSARO_CURL_ENTRY(multi_add_handle),
    TESSARO_CURL_ENTRY(multi_remove_handle),
    TESSARO_CURL_ENTRY(multi_perform),
    TESSARO_CURL_ENTRY(multi_poll),
    TESSARO_CURL_ENTRY(multi_wakeup),
    TESSARO_CURL_ENTRY(multi_info_read),
    TESSARO_CURL_ENTRY(slist_append),
    TESSARO_CURL_ENTRY(slist_free_all),
    TESSARO_CURL_ENTRY(url),
    TESSARO_CURL_ENTRY(url_cleanup),
    TESSARO_CURL_ENTRY(url_set),
    TESSARO_CURL_ENTRY(url_strerror),
};
#undef TESSARO_CURL_ENTRY

// Every member is one function pointer, and every member has its entry.
static_assert(sizeof(void*) == sizeof(&curl_easy_init));
static_assert(sizeof(CurlApi) == std::size(kEntries) * sizeof(void*));

// The oldest libcurl with every option the client sets (CURLOPT_PROTOCOLS_STR).
constexpr unsigned kOldestVersion = 0x075500;  // 7.85.0

base::Status LoadError(const char* path, const std::string& why) {
  return base::Status::Error(std::string("cannot load ") + path + ": " + why);
}

}  // namespace

void PrepareCurlLoading() { setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 0); }

base::Result<CurlApi> LoadCurl(const char* path) {
  // Local: curl's symbols stay out of the global scope, where a later library
  // could bind to them.
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return LoadError(path, dlerror());
  CurlApi api{};
  for (const Entry& e : kEntries) {
    // Clears any earlier error, so that the text read after a failed lookup belongs to this
    // symbol.
    dlerror();
    void* fn = dlsym(lib, e.symbol);
    if (fn == nullptr) {
      const char* why = dlerror();
      // The message is copied before dlclose, which may overwrite the loader's error text.
      base::Status error = LoadError(path, why ? why : std::string(e.symbol) + " is missing");
      dlclose(lib);
      return error;
    }
    // Copies the pointer's bytes, as the member at this offset has a different function type for
    // each entry; the size assertions above make that fit.
    std::memcpy(reinterpret_cast<char*>(&api) + e.offset, &fn, sizeof fn);
  }
  const curl_version_info_data* v = api.version_info(CURLVERSION_NOW);
  if (v->version_num < kOldestVersion) {
    // The version text lives inside the library, so it is copied before dlclose can unmap it.
    std::string found = v->version;
    dlclose(lib);
    return LoadError(path, "version " + found + " found, 7.85.0 or later needed");
  }
  return api;
}

const base::Result<CurlApi>& Curl() {
  // The static's initialiser runs once even when threads race here; a failed load is kept as well
  // and not tried again.
  static const base::Result<CurlApi> curl = [] {
    base::Result<CurlApi> api = LoadCurl("libcurl.so.4");
    if (api.ok()) {
      CURLcode rc = api->global_init(CURL_GLOBAL_DEFAULT);
      if (rc != CURLE_OK) {
        return base::Result<CurlApi>(LoadError(
            "libcurl.so.4", std::string("initialisation failed: ") + api->easy_strerror(rc)));
      }
    }
    return api;
  }();
  return curl;
}

}  // namespace tessaro
