// A thread with a stack of a size of its own. std::thread takes the size
// the process's stack limit gives (ulimit -s: 32 KB there would be 32 KB
// for every thread); these take `stack_size` whatever the limit, which is
// ample because nothing large is kept on a stack.
//
// Start it with a body; join it before it is destroyed (destroying one
// that runs ends the program, as std::thread does). Not to be shared
// between threads: the one that starts it joins it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

namespace mapscan {

class Thread {
 public:
  static constexpr std::size_t stack_size = std::size_t{512} << 10;

  Thread() = default;
  // Throws std::system_error when the system gives no thread, and
  // std::bad_alloc, as std::thread does.
  explicit Thread(std::function<void()> body);
  Thread(Thread&& other) noexcept
      : handle_(other.handle_),
        running_(std::exchange(other.running_, false)) {}
  Thread& operator=(Thread&& other) noexcept {
    if (running_) std::terminate();
    handle_ = other.handle_;
    running_ = std::exchange(other.running_, false);
    return *this;
  }
  ~Thread() {
    if (running_) std::terminate();
  }

  bool joinable() const { return running_; }
  void join();

 private:
  std::uintptr_t handle_ = 0;  // the platform's, while running_
  bool running_ = false;
};

}  // namespace mapscan
