// The running process on Windows: its module's path and its affinity mask.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <bitset>

#include "platform/path_win32.h"
#include "platform/process.h"

bool ProgramPath(std::string& path) {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (length == 0) return false;
    // A path that fills the buffer was cut short: a larger one, up to the longest path.
    if (length < module.size()) {
      module.resize(length);
      break;
    }
    if (module.size() > kLongestPath) return false;
    module.resize(module.size() * 2);
  }
  // A program started by its \\?\ path is named so; the tool's form is the plain one.
  if (module.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    module.replace(0, 8, L"\\\\");
  else if (module.compare(0, 4, L"\\\\?\\") == 0)
    module.erase(0, 4);
  path = ToolPathOfWide(module);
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
