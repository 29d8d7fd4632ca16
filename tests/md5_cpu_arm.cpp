// What an aarch64 CPU has: Advanced SIMD, always.
#include "md5_kernel_sets.h"

std::vector<Md5Isa> Md5IsasTheCpuReports() { return {Md5Isa::kPortable, Md5Isa::kNeon}; }
