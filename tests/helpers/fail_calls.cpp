// Preloaded into a POSIX program by the end-to-end tests: fails chosen calls, as a test chooses.
//
// MFTGEN_FAIL_CALL names the call: pread, fstat or write on a file, fstatat in a folder or
// readdir of one. MFTGEN_FAIL_PATH, where set, keeps to calls on descriptors whose path holds
// it (for fstatat and readdir the folder's). Of those calls, all threads together, the
// MFTGEN_FAIL_FROM-th (counting from 1) and the MFTGEN_FAIL_TIMES - 1 after it ("always":
// every one from then on) fail with the errno MFTGEN_FAIL_ERRNO names (EINTR, EAGAIN, ENOMEM
// or EIO), doing nothing. MFTGEN_FAIL_CHANGE="create PATH" or "remove PATH" changes the tree
// as the first failure comes, as another program might. The calls that failed go at the end
// to the file MFTGEN_FAIL_COUNT names, where set.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using PositionedReadCall = ssize_t (*)(int, void*, size_t, off64_t);
using StatusCall = int (*)(int, struct stat64*);
using WriteCall = ssize_t (*)(int, const void*, size_t);
using StatusAtCall = int (*)(int, const char*, struct stat64*, int);
using ReadFolderCall = dirent64* (*)(DIR*);

constexpr unsigned long kAlways = ~0ul;

template <typename Call>
Call Next(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

struct Settings {
  const char* call = "";
  const char* path = nullptr;
  const char* change = nullptr;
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
    read.change = std::getenv("MFTGEN_FAIL_CHANGE");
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
  if (fd == AT_FDCWD)
    std::snprintf(link, sizeof link, "/proc/self/cwd");
  else
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return false;
  target[length] = '\0';
  return std::strstr(target, path) != nullptr;
}

void ChangeTheTree(const char* change) {
  if (change == nullptr) return;
  if (std::strncmp(change, "create ", 7) == 0) {
    const int fd = open(change + 7, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  } else if (std::strncmp(change, "remove ", 7) == 0) {
    unlink(change + 7);
  }
}

// Whether this call of name on fd is to fail; sets errno where it is.
bool Fails(const char* name, int fd) {
  const Settings& settings = TheSettings();
  if (std::strcmp(settings.call, name) != 0 || !OnChosenFile(fd, settings.path)) return false;
  const unsigned long number = seen.fetch_add(1) + 1;
  if (number < settings.from) return false;
  if (settings.times != kAlways && number - settings.from >= settings.times) return false;
  if (number == settings.from) ChangeTheTree(settings.change);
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

// With 64-bit offsets, as the tool is built, the C library's pread, fstat, fstatat and readdir
// that it calls are pread64, fstat64, fstatat64 and readdir64.
extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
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

extern "C" int fstatat64(int folder, const char* name, struct stat64* status, int flags) {
  static const StatusAtCall real = Next<StatusAtCall>("fstatat64");
  if (Fails("fstatat", folder)) return -1;
  return real(folder, name, status, flags);
}

extern "C" dirent64* readdir64(DIR* directory) {
  static const ReadFolderCall real = Next<ReadFolderCall>("readdir64");
  if (Fails("readdir", dirfd(directory))) return nullptr;
  return real(directory);
}
