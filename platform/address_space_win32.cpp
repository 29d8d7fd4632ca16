// The address space on Windows: what the system has free for the process, 2 GiB or, for a
// large-address-aware 32-bit program on 64-bit Windows, 4 GiB in all.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/address_space.h"

std::uint64_t AddressSpaceLeft() {
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) == FALSE) return kUnboundedAddressSpace;
  return status.ullAvailVirtual;
}

// The C runtime's heap has no arenas of its own to keep.
void FitAllocatorToAddressSpace() {}
