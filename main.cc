#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "framework/schema_json.h"
#include "framework/serve.h"
#include "tessaro/provider.h"

int main(int argc, char** argv) {
  // Before anything else touches OpenSSL: the configuration file of whatever
  // machine the plug-in runs on (OPENSSL_CONF, openssl.cnf) must not change
  // its TLS, nor make it load modules. Later initialisations keep this.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  tf::ServeOptions opts;
  opts.provider = tessaro::Provider;
  opts.address = "registry.terraform.io/tessaro/tessaro";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-debug") == 0 || std::strcmp(argv[i], "--debug") == 0) {
      opts.debug = true;
    } else if (std::strcmp(argv[i], "-version") == 0 || std::strcmp(argv[i], "--version") == 0) {
      std::fputs("terraform-provider-tessaro " TESSARO_BUILD_VERSION " (commit " TESSARO_BUILD_COMMIT ")\n",
                 stdout);
      return 0;
    } else if (std::strcmp(argv[i], "-schema-json") == 0) {
      // For the documentation generator: the schema, then exit.
      std::fputs(tf::SchemaJson(opts.provider()).c_str(), stdout);
      return 0;
    }
  }
  return tf::Serve(opts);
}
