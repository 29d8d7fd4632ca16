// The running process on POSIX (Linux): /proc/self/exe, the CPU affinity and SIGXFSZ.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <climits>
#include <vector>

#include "platform/process.h"

bool ProgramPath(std::string& path) {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // A path that fills the buffer may have been cut short.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return false;
  path.assign(buffer.data(), static_cast<std::size_t>(length));
  if (path.find('\\') != std::string::npos) return false;
  std::replace(path.begin(), path.end(), '/', '\\');
  return true;
}

bool GetProcessorMask(std::uint64_t& mask) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  // The allowed CPUs in order, whatever their numbers, as the bits of one group.
  const int count = std::min(CPU_COUNT(&allowed), 64);
  mask = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
  return true;
}

bool SetProcessorMask(std::uint64_t mask) {
  cpu_set_t wanted;
  CPU_ZERO(&wanted);
  for (int cpu = 0; cpu < 64; ++cpu) {
    if ((mask >> cpu) & 1) CPU_SET(cpu, &wanted);
  }
  return sched_setaffinity(0, sizeof wanted, &wanted) == 0;
}

unsigned AllowedProcessors() {
  std::uint64_t mask = 0;
  if (!GetProcessorMask(mask)) return 1;
  return std::max<unsigned>(1, static_cast<unsigned>(std::bitset<64>(mask).count()));
}

void FailWritesPastSizeLimit() { signal(SIGXFSZ, SIG_IGN); }
