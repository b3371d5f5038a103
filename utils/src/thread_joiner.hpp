#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "utils/src/thread_guard.hpp"

namespace zv::utils {

// ThreadJoinerState is shared between a detached thread and its ThreadJoiner: the thread's
// result once it has finished, and the condition variable that announces it.
template <class T>
struct ThreadJoinerState {
  std::mutex mutex;
  std::optional<T> return_value;
  std::condition_variable condition_variable;

  void send_return_value(T value) {
    {
      std::lock_guard lock(mutex);
      return_value = std::move(value);
    }
    condition_variable.notify_all();
  }
};

// ThreadJoiner waits for a detached thread with a deadline: a thread that does not finish in
// time is left running and the waiter goes on.
template <class T>
class ThreadJoiner {
 public:
  explicit ThreadJoiner(std::shared_ptr<ThreadJoinerState<T>> state) : state_(std::move(state)) {}

  // True when the thread finished by `deadline` (its result is then in `result()`).
  bool join_until(std::chrono::steady_clock::time_point deadline) {
    if (result_) {  // taken by an earlier call: the thread has finished
      return true;
    }
    std::unique_lock lock(state_->mutex);
    state_->condition_variable.wait_until(lock, deadline,
                                          [&] { return state_->return_value.has_value(); });
    if (!state_->return_value) {
      return false;
    }
    result_ = std::move(state_->return_value);
    state_->return_value.reset();
    return true;
  }

  std::optional<T>& result() { return result_; }

 private:
  std::shared_ptr<ThreadJoinerState<T>> state_;
  std::optional<T> result_;
};

namespace thread_joiner {

// Starts `action` on a new detached thread named `name` (under the thread guard); the joiner
// receives its result. A thread that cannot be created throws std::system_error.
template <class F>
auto spawn(std::string_view name, F&& action) {
  using R = std::invoke_result_t<F>;
  using T = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto state = std::make_shared<ThreadJoinerState<T>>();
  std::thread([name = std::string(name), state, action = std::forward<F>(action)]() mutable {
    auto body = [&] {
      if constexpr (std::is_void_v<R>) {
        action();
        state->send_return_value(std::monostate{});
      } else {
        state->send_return_value(action());
      }
    };
    run_guarded(name, body);
  }).detach();
  return ThreadJoiner<T>(std::move(state));
}

}  // namespace thread_joiner
}  // namespace zv::utils
