// The address space on POSIX: the process's RLIMIT_AS and what /proc tells of its mappings.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "platform/address_space.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

bool Bounded(rlim_t& limit) {
  struct rlimit address;
  if (getrlimit(RLIMIT_AS, &address) != 0 || address.rlim_cur == RLIM_INFINITY) return false;
  limit = address.rlim_cur;
  return true;
}

// The bytes mapped now (Linux: the first field of /proc/self/statm, in pages); where that
// cannot be read, half the limit, so that what is left is not overrated.
std::uint64_t Mapped(std::uint64_t limit) {
  unsigned long long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  const bool read = statm != nullptr && std::fscanf(statm, "%llu", &pages) == 1;
  if (statm != nullptr) std::fclose(statm);
  if (!read) return limit / 2;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

std::uint64_t AddressSpaceLeft() {
  rlim_t limit = 0;
  if (!Bounded(limit)) return kUnboundedAddressSpace;
  const std::uint64_t mapped = Mapped(limit);
  return mapped < limit ? limit - mapped : 0;
}

void FitAllocatorToAddressSpace() {
#ifdef M_ARENA_MAX
  rlim_t limit = 0;
  if (Bounded(limit)) mallopt(M_ARENA_MAX, 1);
#endif
}
