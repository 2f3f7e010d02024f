/*
 * Runs a function on a new pthread with a stack of stack_size bytes, passing it as a heap copy
 * that the new thread frees, and keeps the thread's id as raw bytes in handle_ for join.
 */
#include <pthread.h>

#include <cstring>
#include <memory>
#include <system_error>

#include "os/thread.h"

namespace mapscan {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

namespace {

extern "C" void* enter(void* body) {
  std::unique_ptr<std::function<void()>> owned(
      static_cast<std::function<void()>*>(body));
  (*owned)();
  return nullptr;
}

}  // namespace

Thread::Thread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t id{};
  pthread_attr_t attr;
  int e = ::pthread_attr_init(&attr);
  if (e == 0) {
    e = ::pthread_attr_setstacksize(&attr, stack_size);
    if (e == 0) e = ::pthread_create(&id, &attr, enter, owned.get());
    ::pthread_attr_destroy(&attr);
  }
  // On an error enter never ran, so owned still frees the body.
  if (e != 0) throw std::system_error(e, std::generic_category(), "thread");
  (void)owned.release();  // the thread's own now
  std::memcpy(&handle_, &id, sizeof id);
  running_ = true;
}

void Thread::join() {
  // A second join returns at once, as a pthread may be joined just once.
  if (!running_) return;
  pthread_t id{};
  std::memcpy(&id, &handle_, sizeof id);
  ::pthread_join(id, nullptr);
  running_ = false;
}

}  // namespace mapscan
