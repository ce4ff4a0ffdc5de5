// Cancellation of work that may be abandoned: whoever may end the work holds
// a CancelToken and cancels it; the work observes the token that the scope
// around it set on its thread. Work outside any scope is never cancelled,
// so a layer that must not be interrupted simply sets no scope.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace base {

// Safe for use from several threads at once. Cancelling is for good: the
// token stays cancelled.
class CancelToken {
 public:
  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Calls every watcher's callback once; returns when they have run.
  void Cancel();
  bool canceled() const;

 private:
  friend class CancelWatch;
  mutable std::mutex mu_;
  bool canceled_ = false;
  int next_ = 0;
  std::map<int, std::function<void()>> watchers_;
};

// Calls `on_cancel` once when `token` is cancelled: at once, on the calling
// thread, when it already is; on the cancelling thread otherwise, under the
// token's lock (so keep it short and never let it block). Once the
// destructor has returned the callback no longer runs. `token` (null: never
// cancelled) must outlive the watch.
class CancelWatch {
 public:
  CancelWatch(CancelToken* token, std::function<void()> on_cancel);
  ~CancelWatch();
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  CancelToken* token_;
  int id_ = -1;
};

// Sets the token that the calling thread's cancellable work observes, for
// the scope's lifetime; an inner scope hides an outer one until it ends.
class CancelScope {
 public:
  explicit CancelScope(std::shared_ptr<CancelToken> token);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

  // The innermost scope's token on this thread; nullptr outside any scope.
  static CancelToken* Current();

 private:
  std::shared_ptr<CancelToken> token_;
  CancelToken* outer_;
};

}  // namespace base
