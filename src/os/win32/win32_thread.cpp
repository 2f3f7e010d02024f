/*
 * Runs a function on a thread of its own and waits for its end. The function travels as a heap
 * pointer: the constructor owns it until _beginthreadex succeeds, then `enter` frees it. After the
 * first join, further calls return at once.
 */
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "os/thread.h"

namespace mapscan {

namespace {

unsigned __stdcall enter(void* body) {
  std::unique_ptr<std::function<void()>> owned(
      static_cast<std::function<void()>*>(body));
  (*owned)();
  return 0;
}

}  // namespace

Thread::Thread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  // The flag makes stack_size the address space reserved, not memory committed at the start.
  handle_ =
      ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), enter,
                       owned.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle_ == 0)
    throw std::system_error(errno, std::generic_category(), "thread");
  (void)owned.release();  // the thread's own now
  running_ = true;
}

void Thread::join() {
  if (!running_) return;
  auto h = reinterpret_cast<HANDLE>(handle_);
  ::WaitForSingleObject(h, INFINITE);
  ::CloseHandle(h);
  running_ = false;
}

}  // namespace mapscan
