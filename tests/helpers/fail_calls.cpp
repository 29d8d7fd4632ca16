// Preloaded into a POSIX program by the end-to-end tests: fails chosen calls on chosen files.
//
// MFTGEN_FAIL_CALL names the call (pread, fstat or write); MFTGEN_FAIL_PATH, where set, keeps
// to descriptors of files whose path holds it. Of those calls, the MFTGEN_FAIL_FROM-th
// (counting from 1) and the MFTGEN_FAIL_TIMES - 1 after it ("always": every one from then on)
// fail with the errno MFTGEN_FAIL_ERRNO gives (EINTR, EAGAIN, ENOMEM or EIO), doing nothing.
// The calls that failed, all threads together, go at the end to the file MFTGEN_FAIL_COUNT
// names, where set.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using PositionedReadCall = ssize_t (*)(int, void*, size_t, off_t);
using StatusCall = int (*)(int, struct stat64*);
using WriteCall = ssize_t (*)(int, const void*, size_t);

constexpr unsigned long kAlways = ~0ul;

template <typename Call>
Call Next(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

struct Settings {
  const char* call = "";
  const char* path = nullptr;
  unsigned long from = 1;
  unsigned long times = 1;
  int error = EIO;
};

int ErrorNamed(const char* name) {
  const struct {
    const char* name;
    int error;
  } known[] = {{"EINTR", EINTR}, {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM}, {"EIO", EIO}};
  for (const auto& entry : known)
    if (std::strcmp(entry.name, name) == 0) return entry.error;
  return EIO;
}

// Read once, at the first call: getenv allocates nothing.
const Settings& TheSettings() {
  static const Settings settings = [] {
    Settings read;
    if (const char* call = std::getenv("MFTGEN_FAIL_CALL")) read.call = call;
    read.path = std::getenv("MFTGEN_FAIL_PATH");
    if (const char* from = std::getenv("MFTGEN_FAIL_FROM"))
      read.from = std::strtoul(from, nullptr, 10);
    if (const char* times = std::getenv("MFTGEN_FAIL_TIMES"))
      read.times = std::strcmp(times, "always") == 0 ? kAlways : std::strtoul(times, nullptr, 10);
    if (const char* error = std::getenv("MFTGEN_FAIL_ERRNO")) read.error = ErrorNamed(error);
    return read;
  }();
  return settings;
}

std::atomic<unsigned long> seen{0};
std::atomic<unsigned long> failed{0};

bool OnChosenFile(int fd, const char* path) {
  if (path == nullptr) return true;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return false;
  target[length] = '\0';
  return std::strstr(target, path) != nullptr;
}

// Whether this call of name on fd is to fail; sets errno where it is.
bool Fails(const char* name, int fd) {
  const Settings& settings = TheSettings();
  if (std::strcmp(settings.call, name) != 0 || !OnChosenFile(fd, settings.path)) return false;
  const unsigned long number = seen.fetch_add(1) + 1;
  if (number < settings.from) return false;
  if (settings.times != kAlways && number - settings.from >= settings.times) return false;
  failed.fetch_add(1);
  errno = settings.error;
  return true;
}

__attribute__((destructor)) void End() {
  const char* path = std::getenv("MFTGEN_FAIL_COUNT");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "w")) {
    std::fprintf(file, "%lu\n", failed.load());
    std::fclose(file);
  }
}

}  // namespace

// With 64-bit offsets, as the tool is built, the C library's pread is pread64, and its fstat
// fstat64.
extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  static const PositionedReadCall real = Next<PositionedReadCall>("pread64");
  if (Fails("pread", fd)) return -1;
  return real(fd, buffer, count, offset);
}

extern "C" int fstat64(int fd, struct stat64* status) {
  static const StatusCall real = Next<StatusCall>("fstat64");
  if (Fails("fstat", fd)) return -1;
  return real(fd, status);
}

extern "C" ssize_t write(int fd, const void* data, size_t count) {
  static const WriteCall real = Next<WriteCall>("write");
  if (Fails("write", fd)) return -1;
  return real(fd, data, count);
}
