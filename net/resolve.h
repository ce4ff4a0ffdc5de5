// Host-name resolution with c-ares: /etc/hosts, then the name servers of
// /etc/resolv.conf; IPv4 and IPv6 addresses. No NSS module is involved.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "net/cancel_signal.h"

namespace net {

// The addresses of `host` (a name or an IP literal) with `port`. Returns
// early, with the error "request canceled", once `cancel` becomes readable.
base::Result<std::vector<boost::asio::ip::tcp::endpoint>> Resolve(const std::string& host,
                                                                  uint16_t port, WaitHandle cancel);

}  // namespace net
