// What an x86 CPU and its system report (CPUID, XGETBV), and which of the kernels' instruction
// sets that lets a program use: the one place that reads those words.
#pragma once

#include <cstdint>
#include <functional>

// The words the choice of kernels reads; a leaf the CPU lacks reads as zeros.
struct X86Report {
  std::uint32_t leaf0Ebx = 0, leaf0Ecx = 0, leaf0Edx = 0;  // CPUID 0: the vendor
  std::uint32_t leaf1Eax = 0, leaf1Ecx = 0, leaf1Edx = 0;  // CPUID 1: family, SSE2, OSXSAVE, AVX
  std::uint32_t leaf7Ebx = 0;                              // CPUID 7, 0: BMI1, AVX2, AVX-512
  // XCR0 (XGETBV 0): the register state the system saves on a thread switch. Read only where
  // CPUID 1 reports OSXSAVE, as XGETBV faults otherwise; unread, it stays 0.
  std::uint32_t savedState = 0;
};

struct X86Features {
  bool sse2 = false, bmi1 = false, avx2 = false, avx512 = false, avx512vl = false;
  bool halvesWideOperations = false;  // runs a 512-bit operation as two 256-bit halves
};

// The two instructions a report is read with, so that a test can stand in for a CPU: cpuid
// gives EAX, EBX, ECX and EDX of a leaf and subleaf (false where the CPU has no such leaf),
// xgetbv the low word of XCR0.
struct X86Instructions {
  std::function<bool(unsigned leaf, unsigned subleaf, unsigned (&registers)[4])> cpuid;
  std::function<std::uint32_t()> xgetbv;
};

// A CPU's report: CPUID, and XGETBV where the CPU allows it. With no argument, this CPU's.
X86Report ReadX86Report(const X86Instructions& instructions);
X86Report ReadX86Report();

// What a report allows: an instruction set with wider registers only where the system saves
// them (YMM state for AVX2, also the opmask and ZMM state for AVX-512), as a thread switch
// would otherwise corrupt them.
X86Features X86FeaturesFrom(const X86Report& report);
