// Where the AVX-512 kernels are not built (other architectures), nothing is emulated.
#include "md5_kernel_sets.h"

const Md5Kernels* EmulatedAvx512Kernels() { return nullptr; }
