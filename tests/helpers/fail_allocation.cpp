// Test helper for POSIX builds linked dynamically against glibc: preloaded (LD_PRELOAD), it makes
// every allocation fail from the one numbered MFTGEN_FAIL_ALLOCATION_FROM on (counting from 1),
// as when memory runs out at any point of a run. Where MFTGEN_ALLOCATION_COUNT names a file, the
// number of allocations asked for is written there at exit, which also shows that the library
// was loaded at all.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<unsigned long> asked{0};

// Whether this allocation is to fail; getenv allocates nothing.
bool Fails() {
  static const unsigned long from = [] {
    const char* setting = std::getenv("MFTGEN_FAIL_ALLOCATION_FROM");
    return setting != nullptr ? std::strtoul(setting, nullptr, 10) : 0ul;
  }();
  const unsigned long number = ++asked;
  if (from == 0 || number < from) return false;
  errno = ENOMEM;
  return true;
}

struct CountAtExit {
  ~CountAtExit() {
    const char* name = std::getenv("MFTGEN_ALLOCATION_COUNT");
    if (name == nullptr) return;
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%lu\n", asked.load());
    [[maybe_unused]] const ssize_t written = write(fd, text, static_cast<std::size_t>(length));
    close(fd);
  }
} countAtExit;

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return Fails() ? nullptr : __libc_malloc(size); }

void* calloc(std::size_t count, std::size_t size) {
  return Fails() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* old, std::size_t size) { return Fails() ? nullptr : __libc_realloc(old, size); }

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return Fails() ? nullptr : __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return Fails() ? nullptr : __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  if (Fails()) return ENOMEM;
  *result = __libc_memalign(alignment, size);
  return *result != nullptr ? 0 : ENOMEM;
}

}  // extern "C"
