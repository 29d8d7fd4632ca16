// Threads over POSIX threads, whose attributes take a stack size.
#include <pthread.h>
#include <signal.h>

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

thread_local bool signalsHeldOff = false;

// Every signal but those a thread's own faults raise, which cannot wait.
sigset_t SignalsToHoldOff() {
  sigset_t signals;
  sigfillset(&signals);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
    sigdelset(&signals, fault);
  return signals;
}

}  // namespace

bool Thread::SignalsHeldOff() { return signalsHeldOff; }

bool Thread::Start(std::function<void()> body, std::size_t stackBytes, Signals signals) {
  Join();
  const bool holdOff = signals == Signals::kHeldOff;
  try {
    body_ = std::make_unique<std::function<void()>>([holdOff, run = std::move(body)] {
      signalsHeldOff = holdOff;
      run();
    });
  } catch (const std::bad_alloc&) {
    return false;
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool sized = true;
  if (stackBytes != kSystemStack)
    sized = pthread_attr_setstacksize(&attributes,
                                      std::max<std::size_t>(stackBytes, PTHREAD_STACK_MIN)) == 0;
  // A new thread starts with its creator's mask: held off from its first instruction on.
  sigset_t before;
  if (holdOff) {
    const sigset_t heldOff = SignalsToHoldOff();
    pthread_sigmask(SIG_BLOCK, &heldOff, &before);
  }
  pthread_t thread;
  started_ = sized && pthread_create(&thread, &attributes, RunBody, body_.get()) == 0;
  if (holdOff) pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
