// Threads over the C runtime's _beginthreadex, whose stack size is a reservation of address
// space: what the 32-bit program's threads have room for.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <windows.h>

#include <new>
#include <utility>

#include "platform/thread.h"

namespace {

unsigned __stdcall RunBody(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return 0;
}

}  // namespace

// Windows has no signals that cut a read short.
bool Thread::SignalsHeldOff() { return true; }

bool Thread::Start(std::function<void()> body, std::size_t stackBytes, Signals) {
  Join();
  try {
    body_ = std::make_unique<std::function<void()>>(std::move(body));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::uintptr_t thread =
      _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), RunBody, body_.get(),
                     stackBytes != kSystemStack ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  native_ = thread;
  started_ = thread != 0;
  return started_;
}

void Thread::Join() {
  if (!started_) return;
  const HANDLE thread = reinterpret_cast<HANDLE>(native_);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  started_ = false;
  body_.reset();
}
