// Threads with a stack of a chosen size, joined on every way out of the scope that owns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

// One thread running one function. It is joined when the object ends, so that no way out of
// a scope, an exception's included, leaves it running: whoever owns it first makes it end.
class Thread {
 public:
  // What the system gives a thread when asked for nothing else.
  static constexpr std::size_t kSystemStack = 0;

  Thread() = default;
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Whether the thread takes the process's signals. A thread that reads files holds them off
  // (all but those its own faults raise): a signal caught during a read, as a sampling
  // profiler's, cuts it short on file systems that let signals interrupt reads (NFS, FUSE),
  // and only on a thread that holds them off does a short read tell the end of a file.
  enum class Signals : std::uint8_t { kTaken, kHeldOff };

  // Starts body() on a new thread with a stack of stackBytes (or more, where the system needs
  // more); body must not throw. False, and nothing started, where the system gives no thread
  // (too many threads, no memory or address space for its stack).
  bool Start(std::function<void()> body, std::size_t stackBytes, Signals signals = Signals::kTaken);
  bool Running() const { return started_; }
  // Waits until the thread has ended; nothing to do when none runs.
  void Join();

  // Whether the calling thread holds signals off: a Thread started so. Always true where the
  // system has no signals.
  static bool SignalsHeldOff();

 private:
  std::uintptr_t native_ = 0;  // the system's own handle of the thread, while it runs
  std::unique_ptr<std::function<void()>> body_;  // lives until the thread is joined
  bool started_ = false;
};

// The same on every system: a thread is joined wherever its owner goes.
inline Thread::~Thread() { Join(); }

inline Thread::Thread(Thread&& other) noexcept
    : native_(other.native_),
      body_(std::move(other.body_)),
      started_(std::exchange(other.started_, false)) {}

inline Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    native_ = other.native_;
    body_ = std::move(other.body_);
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}
