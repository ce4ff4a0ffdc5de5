/*
 * Implements the cancel signal with one eventfd: firing adds to its counter, which makes the
 * descriptor readable, and a waiter turns that into a callback run by an io_context.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "net/cancel_signal.h"

namespace net {

// Both handles name the same descriptor, so the destructor closes it once.
CancelSignal::CancelSignal() : read_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), write_(read_) {}
CancelSignal::~CancelSignal() { ::close(read_); }

void CancelSignal::Fire() const {
  uint64_t one = 1;
  ssize_t ignored = ::write(write_, &one, sizeof one);
  (void)ignored;
}

// A duplicate of the descriptor: the stream descriptor closes what it holds.
struct CancelWait::Impl {
  Impl(boost::asio::io_context& io, int fd) : d(io, ::dup(fd)) {}
  boost::asio::posix::stream_descriptor d;
};

CancelWait::CancelWait(boost::asio::io_context& io, CancelSignal& signal,
                       std::function<void()> on_fire)
    : impl_(std::make_unique<Impl>(io, signal.read_)) {
  // The wait reads nothing, so a signal fired earlier still calls back.
  impl_->d.async_wait(boost::asio::posix::descriptor_base::wait_read,
                      [f = std::move(on_fire)](boost::system::error_code ec) {
                        if (!ec) f();
                      });
}
CancelWait::~CancelWait() = default;

void CancelWait::Cancel() {
  boost::system::error_code ignored;
  impl_->d.cancel(ignored);
}

}  // namespace net
