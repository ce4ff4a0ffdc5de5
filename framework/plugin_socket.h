// POSIX: the unix socket the plug-in listens on, inside a private directory of its
// own that is removed when the plug-in ends.
#pragma once

#include <string>
#include <utility>

#include "base/status.h"

namespace tf {

// Longest socket path a sockaddr_un holds on Linux (without the NUL).
inline constexpr size_t kMaxSocketPath = 107;

// Where the socket directory goes: PLUGIN_UNIX_SOCKET_DIR, else TMPDIR, else
// /tmp.
std::string SocketBaseDir();

// Owns a fresh directory (mode 0700) and the socket path inside it.
class SocketDir {
 public:
  // Makes the directory under `base`; when that fails or the socket path
  // would be too long, under /tmp instead.
  static base::Result<SocketDir> Create(const std::string& base);

  SocketDir(SocketDir&& o) noexcept;
  SocketDir& operator=(SocketDir&& o) noexcept;
  SocketDir(const SocketDir&) = delete;
  SocketDir& operator=(const SocketDir&) = delete;
  ~SocketDir() { Remove(); }

  const std::string& dir() const { return dir_; }
  const std::string& socket_path() const { return socket_; }

  // Mode 0600, or 0660 and the group named by PLUGIN_UNIX_SOCKET_GROUP (a
  // name or a number) when that is set. Call once the server listens.
  base::Status RestrictSocket() const;
  // Binds the socket, restricts it as above and listens on it; returns the
  // listening descriptor (close-on-exec), which the caller owns.
  base::Result<int> Listen() const;
  // Removes socket and directory; safe to call more than once.
  void Remove();

 private:
  SocketDir(std::string dir, std::string socket)
      : dir_(std::move(dir)), socket_(std::move(socket)) {}
  std::string dir_;
  std::string socket_;
};

}  // namespace tf
