// Threads over POSIX threads, whose attributes take a stack size.
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/thread.h"

namespace {

// pthread_t is an integer or a pointer on the systems the tool runs on.
static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t) &&
              std::is_trivially_copyable<pthread_t>::value);

void* RunBody(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return nullptr;
}

}  // namespace

Thread::~Thread() { Join(); }

Thread::Thread(Thread&& other) noexcept
    : native_(other.native_),
      body_(std::move(other.body_)),
      started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    native_ = other.native_;
    body_ = std::move(other.body_);
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

bool Thread::Start(std::function<void()> body, std::size_t stackBytes) {
  Join();
  try {
    body_ = std::make_unique<std::function<void()>>(std::move(body));
  } catch (const std::bad_alloc&) {
    return false;
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool sized = true;
  if (stackBytes != kSystemStack)
    sized = pthread_attr_setstacksize(&attributes,
                                      std::max<std::size_t>(stackBytes, PTHREAD_STACK_MIN)) == 0;
  pthread_t thread;
  started_ = sized && pthread_create(&thread, &attributes, RunBody, body_.get()) == 0;
  pthread_attr_destroy(&attributes);
  if (started_) std::memcpy(&native_, &thread, sizeof thread);
  return started_;
}

void Thread::Join() {
  if (!started_) return;
  pthread_t thread;
  std::memcpy(&thread, &native_, sizeof thread);
  pthread_join(thread, nullptr);
  started_ = false;
  body_.reset();
}
