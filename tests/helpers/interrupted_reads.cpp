// Preloaded into a POSIX program by the end-to-end tests: the signals of a sampling profiler,
// and reads that they interrupt.
//
// Every thread takes a timer signal, caught without SA_RESTART, every 300 us, as from a
// profiler that samples each thread on a timer of its own (a process's CPU timer fires only at
// the scheduler's ticks, too seldom to meet many reads). A read during which its thread took
// the signal then gives what POSIX allows on a file system whose reads signals interrupt (NFS,
// FUSE, SMB): -1 and EINTR, or fewer bytes than asked, the file position put back to match.
// Local file systems finish a read whatever comes, so without this the signals alone would show
// nothing. At the end the number of signals taken, all threads together, goes to the file that
// MFTGEN_TEST_INTERRUPTED_READS names.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

constexpr long kEveryNanoseconds = 300 * 1000;

using ReadCall = ssize_t (*)(int, void*, size_t);
using PositionedReadCall = ssize_t (*)(int, void*, size_t, off_t);
using Routine = void* (*)(void*);
using CreateCall = int (*)(pthread_t*, const pthread_attr_t*, Routine, void*);

// Counted by the handler on the thread it interrupts; the initial-exec model keeps the access
// free of calls, as a handler needs.
__attribute__((tls_model("initial-exec"))) thread_local volatile sig_atomic_t signalsTaken = 0;
std::atomic<unsigned long> cutShort{0};
std::atomic<unsigned long> allSignalsTaken{0};  // lock-free, and so safe in a handler
static_assert(std::atomic<unsigned long>::is_always_lock_free);

template <typename Call>
Call Next(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

void OnTimer(int) {
  signalsTaken = signalsTaken + 1;
  allSignalsTaken.fetch_add(1, std::memory_order_relaxed);
}

// A timer that signals the calling thread alone; false where none could be made.
bool StartTimer(timer_t& timer) {
  sigevent event = {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGPROF;
  event._sigev_un._tid = gettid();  // sigev_notify_thread_id, where the headers name it
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return false;
  const itimerspec every = {{0, kEveryNanoseconds}, {0, kEveryNanoseconds}};
  timer_settime(timer, 0, &every, nullptr);
  return true;
}

struct Start {
  Routine routine;
  void* argument;
};

void* RunWithTimer(void* given) {
  const Start start = *std::unique_ptr<Start>(static_cast<Start*>(given));
  timer_t timer;
  const bool timed = StartTimer(timer);
  void* const result = start.routine(start.argument);
  if (timed) timer_delete(timer);
  return result;
}

timer_t mainTimer;
bool mainTimed = false;

__attribute__((constructor)) void Begin() {
  struct sigaction action = {};
  action.sa_handler = OnTimer;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPROF, &action, nullptr);
  mainTimed = StartTimer(mainTimer);
}

__attribute__((destructor)) void End() {
  if (mainTimed) timer_delete(mainTimer);
  const char* path = std::getenv("MFTGEN_TEST_INTERRUPTED_READS");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "w")) {
    std::fprintf(file, "%lu\n", allSignalsTaken.load());
    std::fclose(file);
  }
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, Routine routine,
                              void* argument) {
  static const CreateCall create = Next<CreateCall>("pthread_create");
  std::unique_ptr<Start> start(new (std::nothrow) Start{routine, argument});
  if (start == nullptr) return EAGAIN;
  const int error = create(thread, attributes, RunWithTimer, start.get());
  if (error == 0) static_cast<void>(start.release());  // the thread owns it now
  return error;
}

// What a read that got bytes gives where its thread took a signal meanwhile: every other one
// nothing, the others half. putBack moves the file position back over what is not given.
template <typename PutBack>
ssize_t CutShort(ssize_t got, PutBack putBack) {
  const bool nothing = cutShort.load() % 2 == 0;
  const ssize_t kept = nothing ? 0 : got / 2;
  if (!putBack(kept - got)) return got;  // a pipe or a device: as it came
  ++cutShort;
  if (kept > 0) return kept;
  errno = EINTR;
  return -1;
}

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static const ReadCall real = Next<ReadCall>("read");
  const sig_atomic_t before = signalsTaken;
  const ssize_t got = real(fd, buffer, count);
  if (got <= 0 || signalsTaken == before) return got;
  return CutShort(got, [fd](ssize_t by) { return lseek(fd, by, SEEK_CUR) >= 0; });
}

// A positioned read moves no file position: what it does not give is simply not given. With
// 64-bit offsets, as the tool and this file are built, the C library's pread is pread64.
extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static const PositionedReadCall real = Next<PositionedReadCall>("pread64");
  const sig_atomic_t before = signalsTaken;
  const ssize_t got = real(fd, buffer, count, offset);
  if (got <= 0 || signalsTaken == before) return got;
  return CutShort(got, [](ssize_t) { return true; });
}
