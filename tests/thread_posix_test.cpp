// POSIX threads: the signal mask of a thread that holds signals off, and of its creator.
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

bool Held(const sigset_t& mask, int signal) { return sigismember(&mask, signal) == 1; }

sigset_t CurrentMask() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

// A new thread takes its creator's mask, so the creator holds signals off while it starts one
// that must: it must then give its own mask back, SIGTERM and Ctrl-C's SIGINT taken again and
// what it held itself still held, or the process would ignore a kill once its reading threads
// had started. The thread itself holds off all but the signals its own faults raise.
TEST(Thread, TheCreatorsSignalMaskIsWhatItWasAfterAStart) {
  for (const Thread::Signals signals : {Thread::Signals::kTaken, Thread::Signals::kHeldOff}) {
    const bool holdsOff = signals == Thread::Signals::kHeldOff;
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGUSR1);  // one the creator holds off of its own accord
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, &own, &before);
    sigset_t inside;
    Thread thread;
    ASSERT_TRUE(thread.Start([&] { inside = CurrentMask(); }, Thread::kSystemStack, signals));
    const sigset_t after = CurrentMask();
    thread.Join();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    EXPECT_TRUE(Held(after, SIGUSR1)) << "held off: " << holdsOff;
    EXPECT_FALSE(Held(after, SIGTERM)) << "held off: " << holdsOff;
    EXPECT_FALSE(Held(after, SIGINT)) << "held off: " << holdsOff;
    EXPECT_EQ(Held(inside, SIGTERM), holdsOff) << "held off: " << holdsOff;
    EXPECT_EQ(Held(inside, SIGALRM), holdsOff) << "held off: " << holdsOff;
    EXPECT_FALSE(Held(inside, SIGSEGV)) << "held off: " << holdsOff;
  }
}

}  // namespace
