// The kernel sets the tests run.
#include "md5_kernel_sets.h"

#include <cstdio>

std::vector<const Md5Kernels*> RunnableMd5Kernels() {
  std::vector<const Md5Kernels*> runnable;
  for (Md5Isa isa : kEveryMd5Isa) {
    // A null set is left out of the list, so callers may dereference every pointer they get.
    if (const Md5Kernels* kernels = Md5KernelsFor(isa))
      runnable.push_back(kernels);
    else
      std::printf("kernel set %s: not run by this CPU, untested here\n", Md5IsaName(isa));
  }
  return runnable;
}

std::vector<TestedMd5Kernels> TestedMd5KernelSets() {
  std::vector<TestedMd5Kernels> sets;
  for (const Md5Kernels* kernels : RunnableMd5Kernels())
    sets.push_back({Md5IsaName(kernels->isa), kernels});
  // The emulated set carries the same isa as the real AVX-512 one, so the suffix tells the two
  // apart in a failure message.
  if (const Md5Kernels* emulated = EmulatedAvx512Kernels())
    sets.push_back({std::string(Md5IsaName(emulated->isa)) + " (emulated)", emulated});
  return sets;
}
