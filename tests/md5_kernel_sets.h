// The kernel sets the tests run: those the CPU runs, and the AVX-512 kernels over SIMDe's
// emulation, so that kernels this CPU lacks are tested all the same.
#pragma once

#include <string>
#include <vector>

#include "digest/md5_kernels.h"

// Every kernel set this CPU runs, narrowest first; the others are printed, so a run shows what
// it could not test.
std::vector<const Md5Kernels*> RunnableMd5Kernels();

struct TestedMd5Kernels {
  std::string name;  // the instruction set's, and whether emulated
  const Md5Kernels* kernels;
};

// The runnable sets, then the emulated ones.
std::vector<TestedMd5Kernels> TestedMd5KernelSets();

// The AVX-512 kernel set with its 16-lane and one-stream kernels emulated, beside the
// narrower lane kernels of the CPU's AVX2 set; nullptr where there is nothing to emulate, or
// no AVX2 to emulate it on.
const Md5Kernels* EmulatedAvx512Kernels();

// The instruction sets the CPU has, as the compiler's own run-time checks tell them, apart from
// the dispatch's reading of CPUID: the sets the choice must come to.
std::vector<Md5Isa> Md5IsasTheCpuReports();
