// What an x86 CPU reports, through GCC's and clang's __builtin_cpu_supports, which also ask
// whether the system saves the wider registers.
#include "md5_kernel_sets.h"

std::vector<Md5Isa> Md5IsasTheCpuReports() {
  std::vector<Md5Isa> reported = {Md5Isa::kPortable};
  if (__builtin_cpu_supports("sse2")) reported.push_back(Md5Isa::kSse2);
  if (__builtin_cpu_supports("avx2")) reported.push_back(Md5Isa::kAvx2);
  if (__builtin_cpu_supports("avx512f")) reported.push_back(Md5Isa::kAvx512);
  return reported;
}
