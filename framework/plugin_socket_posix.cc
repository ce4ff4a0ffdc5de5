/*
 * Looks after a unix socket's place on disk from creation to removal. Create picks a directory and
 * derives the socket path; Listen binds that path, calls RestrictSocket and only then listens;
 * Remove, which the destructor also runs, deletes both. An empty dir_ marks an object that owns
 * nothing, which keeps moves and repeated removals from deleting twice.
 */
#include "framework/plugin_socket.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/format.h"

namespace tf {
namespace {

constexpr char kSocketName[] = "/provider.sock";
constexpr char kFallbackBase[] = "/tmp";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// mkdtemp under `base`; "" when it fails or the socket path would not fit.
std::string MakeDir(std::string base) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string tmpl = base + "/plugin-XXXXXX";
  // sizeof counts the NUL, hence the -1. The directory name and the socket name add 14 characters
  // each, so a base of up to 79 fits: 79 + 28 = 107.
  if (tmpl.size() + sizeof(kSocketName) - 1 > kMaxSocketPath) return "";
  // mkdtemp writes the final name over the X characters, so it needs a writable, NUL-terminated
  // copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return "";
  return buf.data();  // mkdtemp creates it with mode 0700
}

base::Result<gid_t> GroupId(const std::string& group) {
  int64_t n = 0;
  // A number is taken as the id without a lookup, so "1000" gives group 1000; anything else,
  // including a negative number, is looked up as a name.
  if (base::ParseInt64(group, &n) && n >= 0) return static_cast<gid_t>(n);
  // The group file itself rather than getgrnam: the executable is static, and
  // the C library's name services would have to load modules of the host's
  // C library for that.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen("/etc/group", "re"), &std::fclose);
  if (file != nullptr) {
    while (struct group* g = fgetgrent(file.get())) {
      if (group == g->gr_name) return g->gr_gid;
    }
  }
  return base::Status::Error("unknown group " + base::Quote(group));
}

}  // namespace

std::string SocketBaseDir() {
  for (const char* name : {"PLUGIN_UNIX_SOCKET_DIR", "TMPDIR"}) {
    std::string v = Env(name);
    if (!v.empty()) return v;
  }
  return kFallbackBase;
}

base::Result<SocketDir> SocketDir::Create(const std::string& base) {
  std::string dir = MakeDir(base);
  if (dir.empty()) dir = MakeDir(kFallbackBase);
  if (dir.empty()) {
    // The /tmp path takes 4 + 28 = 32 characters and cannot be too long, so errno comes from the
    // failed mkdtemp.
    return base::Status::Error(
        base::Format("cannot create a socket directory: %s", std::strerror(errno)));
  }
  return SocketDir(dir, dir + kSocketName);
}

SocketDir::SocketDir(SocketDir&& o) noexcept
    : dir_(std::exchange(o.dir_, "")), socket_(std::exchange(o.socket_, "")) {}

SocketDir& SocketDir::operator=(SocketDir&& o) noexcept {
  if (this != &o) {
    // The directory held so far is deleted before the new one is taken over; the self-assignment
    // test keeps an object from deleting its own.
    Remove();
    dir_ = std::exchange(o.dir_, "");
    socket_ = std::exchange(o.socket_, "");
  }
  return *this;
}

base::Status SocketDir::RestrictSocket() const {
  std::string group = Env("PLUGIN_UNIX_SOCKET_GROUP");
  mode_t mode = 0600;
  // A user id of -1 leaves the owner unchanged. The group is set before the socket's mode becomes
  // 0660, so the wider mode never applies to the former group.
  if (!group.empty()) {
    auto gid = GroupId(group);
    if (!gid.ok()) return gid.status();
    // The group needs to enter the directory too.
    if (chown(socket_.c_str(), static_cast<uid_t>(-1), *gid) != 0 ||
        chown(dir_.c_str(), static_cast<uid_t>(-1), *gid) != 0 || chmod(dir_.c_str(), 0750) != 0) {
      return base::Status::Error(base::Format("cannot hand the socket to group %s: %s",
                                              base::Quote(group), std::strerror(errno)));
    }
    mode = 0660;
  }
  if (chmod(socket_.c_str(), mode) != 0) {
    return base::Status::Error(
        base::Format("cannot restrict the socket: %s", std::strerror(errno)));
  }
  return base::OkStatus();
}

base::Result<int> SocketDir::Listen() const {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equal length is refused too, since the zeroed address must keep one byte for the NUL.
  if (socket_.size() >= sizeof(addr.sun_path)) return base::Status::Error("socket path too long");
  std::memcpy(addr.sun_path, socket_.data(), socket_.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return base::Status::Error(base::Format("cannot make a socket: %s", std::strerror(errno)));
  }
  // Permissions are set between bind and listen, before anyone can connect.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    close(fd);
    return base::Status::Error(
        base::Format("cannot listen on %s: %s", socket_, std::strerror(err)));
  }
  // Closing the descriptor leaves the bound socket file in place; Remove deletes it later.
  if (auto s = RestrictSocket(); !s.ok()) {
    close(fd);
    return s;
  }
  if (listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    close(fd);
    return base::Status::Error(
        base::Format("cannot listen on %s: %s", socket_, std::strerror(err)));
  }
  return fd;
}

void SocketDir::Remove() {
  if (dir_.empty()) return;
  // The socket goes first because rmdir needs an empty directory. A failed unlink, as when nothing
  // was ever bound, is ignored.
  unlink(socket_.c_str());
  rmdir(dir_.c_str());
  dir_.clear();
  socket_.clear();
}

}  // namespace tf
