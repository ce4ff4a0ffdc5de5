/*
 * Exercises HttpClient over TLS against a test server whose certificate is issued by a CA made
 * inside the test. The first test walks a table of CA sources, builds a new client for each row
 * and compares the reply or the whole error text. The second keeps one client for several requests
 * and counts the connections the server saw. Both tests set or unset the two SSL_CERT variables
 * before building a client, so settings of the machine do not decide the result.
 */
#include "net/tls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "net/client.h"
#include "testing/tls_test_server.h"

namespace net {
namespace {

using testing::ScopedEnv;
using testing::TestCa;
using testing::TlsServer;

std::string TempDir() {
  // mkdtemp writes the chosen name over the six X characters, so the template must be a writable
  // array.
  char tmpl[] = "/tmp/tessaro-tls-XXXXXX";
  return mkdtemp(tmpl);
}

// The server's certificate names "localhost" only, so https://127.0.0.1
// is the wrong name for it.
TEST(HttpTlsTest, ServerIsVerifiedAgainstTheCaFound) {
  TestCa ca("test CA"), stranger("another CA");
  TlsServer server(ca, "DNS:localhost");
  const std::string dir = TempDir();
  const std::string ca_file = dir + "/ca.pem", other_file = dir + "/other.pem";
  // Nothing is created at missing or at missing + ".pem"; the rows use both as sources that do not
  // exist.
  const std::string hashed = dir + "/hashed", missing = dir + "/missing";
  const std::string missing_pem = missing + ".pem";
  ca.WritePem(ca_file);
  stranger.WritePem(other_file);
  mkdir(hashed.c_str(), 0700);
  char hash_name[16];
  // OpenSSL looks a CA up in a directory by its subject name hash, eight hex digits and a counter
  // starting at 0, so the file must carry exactly this name to be found.
  std::snprintf(hash_name, sizeof hash_name, "%08lx.0", X509_subject_name_hash(ca.cert()));
  ca.WritePem(hashed + "/" + hash_name);

  const std::string port = std::to_string(server.port());
  // The C strings in the rows point into the path strings above, which must outlive the table.
  struct Case {
    const char* name;
    const char* host;
    const char* cert_file;  // SSL_CERT_FILE, nullptr: unset
    const char* cert_dir;   // SSL_CERT_DIR, nullptr: unset
    CaCandidates candidates;
    std::string want;  // "" for success, else the text after the method and URL
  } cases[] = {
      {"SSL_CERT_FILE honoured", "localhost", ca_file.c_str(), nullptr, {}, ""},
      {"SSL_CERT_DIR honoured", "localhost", nullptr, hashed.c_str(), {}, ""},
      {"first candidate file that exists", "localhost", nullptr, nullptr,
       {{missing_pem, ca_file, other_file}, {}}, ""},
      {"candidate directory", "localhost", nullptr, nullptr, {{missing_pem}, {hashed}}, ""},
      {"wrong host name", "127.0.0.1", ca_file.c_str(), nullptr, {},
       "tls: certificate not trusted: IP address mismatch"},
      {"unknown CA", "localhost", other_file.c_str(), nullptr, {},
       "tls: certificate not trusted: unable to get local issuer certificate"},
      {"SSL_CERT_FILE replaces the candidate files", "localhost", other_file.c_str(), nullptr,
       {{ca_file}, {}}, "tls: certificate not trusted: unable to get local issuer certificate"},
      {"no bundle anywhere", "localhost", missing_pem.c_str(), missing.c_str(),
       {{ca_file}, {hashed}},
       "no CA certificates found: tried " + missing + ".pem, " + missing},
      {"no candidate exists", "localhost", nullptr, nullptr, {{missing_pem}, {missing}},
       "no CA certificates found: tried " + missing + ".pem, " + missing},
  };
  int successes = 0;
  for (const Case& c : cases) {
    // Declared before the client so that the variables are in place when it is built and until it
    // is destroyed.
    ScopedEnv env({{"SSL_CERT_FILE", c.cert_file}, {"SSL_CERT_DIR", c.cert_dir}});
    HttpClient client(c.candidates);
    const std::string url = std::string("https://") + c.host + ":" + port + "/api/x";
    // The query is sent but left out of the text expected below, so a key in the URL that reached
    // an error would fail the comparison.
    base::Result<HttpResponse> resp = client.Do({"GET", url + "?api_key=SECRET", "", {}});
    if (c.want.empty()) {
      ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error();
      EXPECT_EQ(resp->body, "{\"res\":0}") << c.name;
      ++successes;
    } else {
      ASSERT_FALSE(resp.ok()) << c.name;
      EXPECT_EQ(resp.error(), "Get \"" + url + "\": " + c.want) << c.name;
    }
  }
  // A row that fails must do so before its request is served, so the server counts the four
  // successful rows only.
  EXPECT_EQ(server.served(), successes);
  std::filesystem::remove_all(dir);
}

// The TLS 1.3 session tickets that follow a handshake must not make the
// idle connection look closed: one connection carries every request.
TEST(HttpTlsTest, ConnectionIsReused) {
  TestCa ca("test CA");
  TlsServer server(ca, "DNS:localhost");
  const std::string file = std::filesystem::temp_directory_path() / "tessaro-reuse-ca.pem";
  ca.WritePem(file);
  ScopedEnv env({{"SSL_CERT_FILE", file.c_str()}, {"SSL_CERT_DIR", nullptr}});
  // One client for the whole loop, since a new one per request could not show reuse.
  HttpClient client;
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/x";
  for (int i = 0; i < 3; ++i) {
    base::Result<HttpResponse> resp = client.Do({"POST", url, "a=1", {}});
    ASSERT_TRUE(resp.ok()) << resp.error();
  }
  EXPECT_EQ(server.served(), 3);
  EXPECT_EQ(server.connections(), 1);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace net
