// The running process on Windows: its module's path and its affinity mask.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <bitset>

#include "platform/process.h"

bool ProgramPath(std::string& path) {
  char modulePath[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
  // A path that filled the buffer was cut short.
  if (length == 0 || length >= MAX_PATH) return false;
  path.assign(modulePath, length);
  return true;
}

bool GetProcessorMask(std::uint64_t& mask) {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == FALSE) return false;
  mask = process;
  return true;
}

bool SetProcessorMask(std::uint64_t mask) {
  return SetProcessAffinityMask(GetCurrentProcess(), static_cast<DWORD_PTR>(mask)) != FALSE;
}

unsigned AllowedProcessors() {
  std::uint64_t mask = 0;
  if (!GetProcessorMask(mask)) return 1;
  const auto count = static_cast<unsigned>(std::bitset<64>(mask).count());
  return count > 0 ? count : 1;
}

void FailWritesPastSizeLimit() {}
