/*
 * Runs callbacks when work is cancelled, through a mutex-guarded token and a thread-local pointer
 * to the current one. A watch registers under the token's lock, so a cancel either finds its
 * callback or has already set the flag it checks. Nested scopes save and restore the pointer.
 */
#include "base/cancel.h"

#include <utility>

namespace base {

namespace {
thread_local CancelToken* t_current = nullptr;
}  // namespace

void CancelToken::Cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  if (canceled_) return;
  canceled_ = true;
  for (auto& [id, on_cancel] : watchers_) on_cancel();
}

bool CancelToken::canceled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return canceled_;
}

CancelWatch::CancelWatch(CancelToken* token, std::function<void()> on_cancel) : token_(token) {
  if (token_ == nullptr) return;
  std::unique_lock<std::mutex> lock(token_->mu_);
  if (token_->canceled_) {
    // Released first, so that on_cancel may itself use the token.
    lock.unlock();
    token_ = nullptr;
    on_cancel();
    return;
  }
  id_ = token_->next_++;
  token_->watchers_.emplace(id_, std::move(on_cancel));
}

CancelWatch::~CancelWatch() {
  if (token_ == nullptr) return;
  std::lock_guard<std::mutex> lock(token_->mu_);
  token_->watchers_.erase(id_);
}

CancelScope::CancelScope(std::shared_ptr<CancelToken> token)
    : token_(std::move(token)), outer_(t_current) {
  t_current = token_.get();
}

// Scopes must end in reverse order, on the thread that opened them.
CancelScope::~CancelScope() { t_current = outer_; }

CancelToken* CancelScope::Current() { return t_current; }

}  // namespace base
