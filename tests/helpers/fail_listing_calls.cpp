// Preloaded by the end-to-end tests into a native program: the calls a folder's listing makes
// fail as a test chooses. MFTGEN_TEST_FAIL_LISTING="CALL N ERRNO once|on" makes the N-th call
// (counting from 1, all threads together) of CALL (fstatat or readdir) fail with ERRNO (a
// number), that call alone or every one from it on. MFTGEN_TEST_CHANGE_ON_FAILURE="create PATH"
// or "remove PATH" changes the tree as the first failure comes, as another program might.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Failure {
  char call[16] = "";
  unsigned long from = 0;
  int error = 0;
  bool onwards = false;
};

Failure Chosen() {
  Failure failure;
  const char* chosen = std::getenv("MFTGEN_TEST_FAIL_LISTING");
  char mode[8] = "";
  if (chosen == nullptr || std::sscanf(chosen, "%15s %lu %d %7s", failure.call, &failure.from,
                                       &failure.error, mode) != 4)
    return Failure{};
  failure.onwards = std::strcmp(mode, "on") == 0;
  return failure;
}

const Failure chosen = Chosen();
std::atomic<unsigned long> calls{0};

// The change asked for, made once.
void ChangeTheTree() {
  const char* change = std::getenv("MFTGEN_TEST_CHANGE_ON_FAILURE");
  if (change == nullptr) return;
  if (std::strncmp(change, "create ", 7) == 0) {
    const int fd = open(change + 7, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  } else if (std::strncmp(change, "remove ", 7) == 0) {
    unlink(change + 7);
  }
}

// Whether this call of call is to fail: errno is then set.
bool Fails(const char* call) {
  if (std::strcmp(call, chosen.call) != 0) return false;
  const unsigned long number = calls.fetch_add(1) + 1;
  if (number < chosen.from || (!chosen.onwards && number != chosen.from)) return false;
  if (number == chosen.from) ChangeTheTree();
  errno = chosen.error;
  return true;
}

template <typename Call>
Call Next(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

using StatAtCall = int (*)(int, const char*, struct stat*, int);
using ReadFolderCall = dirent* (*)(DIR*);

}  // namespace

// With 64-bit offsets, as the tool and this file are built, these are the C library's fstatat64
// and readdir64, which the tool calls.
extern "C" int fstatat(int folder, const char* name, struct stat* status, int flags) {
  static const StatAtCall real = Next<StatAtCall>("fstatat64");
  if (Fails("fstatat")) return -1;
  return real(folder, name, status, flags);
}

extern "C" dirent* readdir(DIR* directory) {
  static const ReadFolderCall real = Next<ReadFolderCall>("readdir64");
  if (Fails("readdir")) return nullptr;
  return real(directory);
}
