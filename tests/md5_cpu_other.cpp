// Other architectures have the portable kernel alone.
#include "md5_kernel_sets.h"

std::vector<Md5Isa> Md5IsasTheCpuReports() { return {Md5Isa::kPortable}; }
