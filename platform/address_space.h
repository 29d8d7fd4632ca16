// How much address space the process has left, which bounds the threads and buffers it starts.
#pragma once

#include <cstdint>

constexpr std::uint64_t kUnboundedAddressSpace = ~std::uint64_t{0};

// The bytes of address space the process may still map: what its limit leaves of it (POSIX:
// RLIMIT_AS, less what is mapped), or what the system has free for it (Windows);
// kUnboundedAddressSpace where no limit is set.
std::uint64_t AddressSpaceLeft();

// Called once at start, before any thread: where the address space is bounded, the allocator
// keeps to one arena. glibc would reserve 64 MiB of it for each thread's own, and under a limit
// each allocation of a thread whose arena could not be had tried again to map one (a run on
// 50,000 small files under ulimit -v took ten times as long).
void FitAllocatorToAddressSpace();
