/*
 * Checks the start-up text functions against literal results and the socket directory against the
 * real file system. Each directory test gets a scratch directory from the fixture, which deletes
 * it afterwards; the fallback cases make theirs directly under /tmp and rely on Remove. The last
 * test changes environment variables of the whole process and puts TMPDIR back at the end.
 */
#include "framework/plugin_handshake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "framework/plugin_socket.h"

namespace tf {
namespace {

TEST(HandshakeTest, CookieMustMatchExactly) {
  const std::string cookie = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
  EXPECT_TRUE(CookieMatches(cookie.c_str()));
  // Near misses: nothing, a trailing space, the first character dropped and a short text. They
  // would catch a comparison that trims or looks only at the beginning.
  for (const std::string& wrong :
       {std::string(), cookie + " ", cookie.substr(1), std::string("1")}) {
    EXPECT_FALSE(CookieMatches(wrong.c_str())) << wrong;
  }
  EXPECT_FALSE(CookieMatches(nullptr));
}

TEST(HandshakeTest, ProtocolFiveMustBeOffered) {
  struct Case {
    const char* versions;
    bool want;
  };
  // "55" would catch a substring search, and "6,5" a check of the first entry alone.
  const Case cases[] = {{"5", true},  {"5,6", true}, {"6,5", true}, {"4,5,6", true},
                        {"6", false}, {"", false},   {"55", false}, {nullptr, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(OffersProtocol5(c.versions), c.want) << (c.versions ? c.versions : "(unset)");
  }
}

TEST(HandshakeTest, LineHasSixFieldsAndUnpaddedCertificate) {
  // Two bytes of DER need padding in ordinary base64 ("//8=").
  EXPECT_EQ(HandshakeLine("unix", "/tmp/plugin-a/provider.sock", std::string("\xff\xff", 2)),
            "1|5|unix|/tmp/plugin-a/provider.sock|grpc|//8\n");
  EXPECT_EQ(HandshakeLine("unix", "/tmp/plugin-a/provider.sock", ""),
            "1|5|unix|/tmp/plugin-a/provider.sock|grpc|\n");
  EXPECT_EQ(HandshakeLine("tcp", "127.0.0.1:10000", ""), "1|5|tcp|127.0.0.1:10000|grpc|\n");
}

TEST(HandshakeTest, ReattachJsonAsTerraformReadsIt) {
  auto j = nlohmann::json::parse(
      ReattachJson("registry.terraform.io/x/y", 42, "unix", "/tmp/p/s.sock"));
  // Both sides are parsed, so key order and spacing do not matter here.
  EXPECT_EQ(j, nlohmann::json::parse(R"({"registry.terraform.io/x/y": {
      "Protocol": "grpc", "ProtocolVersion": 5, "Pid": 42, "Test": true,
      "Addr": {"Network": "unix", "String": "/tmp/p/s.sock"}}})"));
}

class SocketDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/socketdir-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + root_).c_str()); }
  std::string root_;
};

TEST_F(SocketDirTest, PrivateDirectoryUnderBaseOrShortFallback) {
  // The scratch path has 26 characters, so this base has 26 + 1 + 100 = 127 and exceeds
  // kMaxSocketPath before any socket name is added.
  std::string long_base = root_ + "/" + std::string(100, 'd');
  ASSERT_EQ(mkdir(long_base.c_str(), 0700), 0);
  struct Case {
    std::string base;
    std::string want_prefix;
  };
  const Case cases[] = {
      {root_, root_ + "/plugin-"},
      {root_ + "/", root_ + "/plugin-"},
      {long_base, "/tmp/plugin-"},           // socket path would not fit
      {root_ + "/missing", "/tmp/plugin-"},  // cannot create there
  };
  for (const Case& c : cases) {
    auto dir = SocketDir::Create(c.base);
    ASSERT_TRUE(dir.ok()) << dir.error();
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(dir->socket_path().rfind(c.want_prefix, 0), 0u) << dir->socket_path();
    EXPECT_LE(dir->socket_path().size(), kMaxSocketPath);
    struct stat st;
    ASSERT_EQ(stat(dir->dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string path = dir->dir();
    // The destructor calls Remove again at the end of the iteration, so a repeated call is
    // exercised too.
    dir->Remove();
    EXPECT_NE(access(path.c_str(), F_OK), 0) << path << " left behind";
  }
}

TEST_F(SocketDirTest, RemovedWithSocketWhenOwnerGoes) {
  std::string path;
  {
    auto dir = SocketDir::Create(root_);
    ASSERT_TRUE(dir.ok());
    path = dir->dir();
    SocketDir moved = std::move(*dir);  // ownership moves, removal happens once
    // An ordinary file can stand in for the socket, since RestrictSocket and Remove work on the
    // path alone.
    FILE* f = std::fopen(moved.socket_path().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_TRUE(moved.RestrictSocket().ok());
    struct stat st;
    ASSERT_EQ(stat(moved.socket_path().c_str(), &st), 0);
    // 0600 is the mode expected while PLUGIN_UNIX_SOCKET_GROUP is unset; a group would make it
    // 0660.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(SocketBaseDirTest, PluginDirThenTmpdirThenTmp) {
  struct Case {
    const char* plugin_dir;
    const char* tmpdir;
    const char* want;
  };
  const Case cases[] = {
      {"/a", "/b", "/a"}, {nullptr, "/b", "/b"}, {"", "/b", "/b"}, {nullptr, nullptr, "/tmp"}};
  const char* saved = std::getenv("TMPDIR");
  // Copied because the setenv calls below may invalidate the pointer getenv returned.
  const std::string saved_tmpdir = saved ? saved : "";
  for (const Case& c : cases) {
    for (auto [name, value] :
         {std::pair{"PLUGIN_UNIX_SOCKET_DIR", c.plugin_dir}, std::pair{"TMPDIR", c.tmpdir}}) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
    EXPECT_EQ(SocketBaseDir(), c.want);
  }
  unsetenv("PLUGIN_UNIX_SOCKET_DIR");
  if (saved) {
    setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace tf
